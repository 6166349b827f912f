#include "nn/cpu/common/operator.h"

#include <bit>
#include <span>

#include "nn/core/cpu_memory_plan.h"

namespace zeltora::nn {

void InitOpEnv(NetImage net, OpEnv& env, OpCode code, const EnvLayout& layout) {
  const std::span words = net.at(net.RefOf(env).as<Field<uint32_t>>(), layout.size / sizeof(uint32_t));
  for (size_t index = 0; index < words.size(); ++index) {
    if ((layout.kept & Words(index)) == 0) words[index] = 0;
  }
  env.code = ObjectCode::Stored(code);
}

void RebaseWords(NetImage net, Ref<OpEnv> env, Ref<MemoryPlan> plan, uint32_t words) {
  const uint32_t block_offset = net.at(plan.as<CpuMemoryPlan>()).block_offset;
  const std::span values = net.at(env.as<Field<uint32_t>>(), std::bit_width(words));
  for (size_t index = 0; index < values.size(); ++index) {
    if ((words & Words(index)) != 0) values[index] += block_offset;
  }
}

KivoStatus CheckConvData(Node node, LogSite site) {
  const TensorRecord& input = node.input();
  const TensorRecord& output = node.output();
  const bool weights_come_in = input.type == DataTypeCode::kFloat32 && node.input_count() == 2;
  for (const void* const data : {input.data.get(), node.input(weights_come_in ? 1 : 0).data.get()}) {
    if (data && output.data.get()) continue;
    Log(site, "Error: In Ptr:%p, Out Ptr:%p.\n", data, output.data.get());
    return KivoStatus::kCannotRun;
  }
  return KivoStatus::kOk;
}

KivoStatus Fail(LogSite site, const char* text, KivoStatus status) {
  LogLine(site, text);
  return status;
}

}  // namespace zeltora::nn
