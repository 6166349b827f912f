# `make demo`: the example blurs the sample photographs into build/demo/, each beside its input. The Motorcycle
# pair takes the stereo road, focused near and far; the astronaut takes the segmentation road, with a
# region around her face.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

if(NOT ZELTORA_KERNEL_CACHE_DIR)
  set(ZELTORA_KERNEL_CACHE_DIR "${PROJECT_BINARY_DIR}/pocl-cache")
endif()

set(demo_dir "${PROJECT_SOURCE_DIR}/build/demo")
set(demo_data "${ZELTORA_DATA_DIR}")
set(demo_environment
  "POCL_CACHE_DIR=${ZELTORA_KERNEL_CACHE_DIR}" "POCL_WORK_GROUP_SPECIALIZATION=0")
set(blur ${CMAKE_COMMAND} -E env ${demo_environment} $<TARGET_FILE:zeltora-blur> --beside)

add_custom_target(demo
  COMMAND ${CMAKE_COMMAND} -E make_directory "${demo_dir}"
  COMMAND ${blur} --focus 420,200 "${demo_data}/motorcycle_left.png" "${demo_data}/motorcycle_right.png"
          "${demo_dir}/motorcycle_near.png"
  COMMAND ${blur} --focus 640,120 "${demo_data}/motorcycle_left.png" "${demo_data}/motorcycle_right.png"
          "${demo_dir}/motorcycle_far.png"
  COMMAND ${blur} --region 170,50,340,250 --focus 255,150 "${demo_data}/astronaut.png"
          "${demo_data}/astronaut.png" "${demo_dir}/astronaut.png"
  COMMAND ${CMAKE_COMMAND} -E echo "The demo's pictures are in ${demo_dir}: motorcycle_near.png, motorcycle_far.png, astronaut.png"
  DEPENDS zeltora-blur
  USES_TERMINAL
  VERBATIM)
