/*
 * Turns the public functions into calls on one engine record, checking the handle and leaving the
 * other arguments of a rendering to its road. Both roads share the engine's FrameContext, which
 * accepts only the road and frame size it was prepared for.
 */
#include "bokeh/engine.h"

namespace zeltora {

StatusCode Bokeh_Create(HostMemHandle heap, BokehEngine** engine) {
  if (!engine) return kInvalidArgument;
  HostPtr<BokehEngine> made = MakeOnHost<BokehEngine>({heap}, HostHeap{heap});
  // On failure `made` goes out of scope and destroys the record, and *engine keeps its old value.
  if (!made || !made->internal_road.Start() || !made->context.Start()) return kOutOfMemory;
  *engine = made.release();
  return kOk;
}

StatusCode Bokeh_Destroy(BokehEngine** engine) {
  if (!engine || !*engine) return kOk;
  // The heap is held inside the record about to be destroyed, so the deleter takes it first. The
  // caller's handle becomes null, which makes a second call do nothing.
  const HostDeleter<BokehEngine> destroy{(*engine)->context.heap()};
  destroy(std::exchange(*engine, nullptr));
  return kOk;
}

void Bokeh_GetVersion(VersionInfo* version) {
  if (!version) return;
  *version = {.codebase = 1,
              .major = 4,
              .minor = 125235024,
              .build = 215,
              .version = "Quorvex_Blurvane_1.4.125235024.215",
              .build_date = "10/09/2021",
              .legal_notice = kLegalNotice};
}

StatusCode Bokeh_RenderWithDepth(BokehEngine* engine, const PlanarImage* main, const PlanarImage* depth,
                                 const PlanarImage* output, RenderState* state) {
  return engine ? engine->disc_road.Render(main, depth, output, state) : kInvalidArgument;
}

StatusCode Bokeh_Process(BokehEngine* engine, const PlanarImage* main, const PlanarImage* auxiliary,
                         const PlanarImage* output, RenderState* state) {
  return engine ? engine->internal_road.Process(main, auxiliary, output, state) : kInvalidArgument;
}

StatusCode Bokeh_RequestReset(BokehEngine* engine) {
  if (!engine) return kInvalidArgument;
  engine->internal_road.RequestReset();
  return kOk;
}

StatusCode Bokeh_GetRegionResult(const BokehEngine* engine, int32_t values[kMaxFocusRegions],
                                 int32_t* count) {
  if (!engine || !values || !count) return kInvalidArgument;
  // The whole array is written, so it must have room for kMaxFocusRegions values whatever the
  // count.
  std::fill_n(values, kMaxFocusRegions, 0);
  *count = 0;
  return kOk;
}

// The image belongs to the engine and must not be used after Bokeh_Destroy.
const PlanarImage* Bokeh_GetDebugImage(const BokehEngine* engine) {
  return engine ? &engine->internal_road.depth_map() : nullptr;
}

}  // namespace zeltora
