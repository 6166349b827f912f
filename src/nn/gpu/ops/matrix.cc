/*
 * Runs the fully connected layer and the matrix product with one kernel each, and the LSTM with a
 * chain of three. Preparation compares the operands and constants with the output's shape before
 * it binds them, so that a mismatch ends in kBadArgument. The LSTM's first kernel projects the
 * input for all time steps at once; the other two then alternate, once per time step, and pass the
 * state along through the output and the cells. Between those runs only the time step argument
 * changes.
 */
#include "nn/gpu/ops/matrix.h"

#include "base/numeric.h"
#include "nn/core/layers/layers.h"
#include "nn/gpu/kernels/lstm.cl.h"
#include "nn/gpu/kernels/matrix.cl.h"
#include "nn/gpu/ops/families.h"

namespace zeltora::nn::gpu {
namespace {

// ---- InnerProduct

constexpr int32_t kMaxInnerProductGroup = 64;

KernelName InnerProductName(Node node) {
  switch (node.env<InnerProductEnv>().settings.axes) {
    case InnerProductAxes::kChw:
      return "inner_product_axis_chw";
    case InnerProductAxes::kC:
      return "inner_product_axis_c";
    case InnerProductAxes::kW:
      return "inner_product_axis_w";
  }
  return "";
}

// A row of weights for each output, with the inputs of an item, of a pixel or of a row.
bool HasInnerProductWeights(const TensorRecord& weights, InnerProductAxes axes, const Dims& in,
                            const Dims& out) {
  // For kChw the inputs of an item count as C * H rows of W: 8 channels of 4 rows by 10 columns
  // make 32 rows of 10, thus 320 weights for each output. The product is taken in 64 bits so that
  // large extents do not wrap. A value outside the enumerators matches no weights.
  switch (axes) {
    case InnerProductAxes::kChw:
      return CoversWeights(weights, out.c, int64_t{in.c} * in.h, in.w);
    case InnerProductAxes::kC:
      return CoversWeights(weights, out.c, 1, in.c);
    case InnerProductAxes::kW:
      return CoversWeights(weights, out.w, 1, in.w);
  }
  return false;
}

KivoStatus PrepareInnerProduct(Node node, InnerProductEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const TensorRecord* weights = ConstantOrNull(node, 0);
  // The kernels take an item's layers for its channels.
  if (!weights || weights->layout != LayoutCode::kInnerProductWeights || KernelDims(in).d != 1)
    return KivoStatus::kBadArgument;
  // A row's outputs are its columns.
  const bool by_rows = env.settings.axes == InnerProductAxes::kW;
  if (!HasInnerProductWeights(*weights, env.settings.axes, in.dims, out.dims))
    return KivoStatus::kBadArgument;
  // A bias belongs to an output, so there is one for each column when rows are summed and one for
  // each channel otherwise.
  const ChannelValues bias = ChannelConstant(node, 1, by_rows ? out.dims.w : out.dims.c);
  const ChannelValues slopes = ChannelConstant(node, 2, SlopeCount(env.settings.activate, out.dims.c));
  WorkSize work = WorkOf(out);
  if (env.settings.axes == InnerProductAxes::kChw) {
    // Each output is a plane of its own.
    if (out.dims.h != 1 || out.dims.w != 1 || KernelDims(out).d != 1) return KivoStatus::kBadArgument;
    // A group shares the texels of an item, four inputs each.
    const int64_t inputs = int64_t{in.dims.h} * in.dims.c * RoundUp(in.dims.w.get(), kGranule);
    // Rows count with their padding. An input 10 wide, 4 high and 8 channels deep has 12 * 4 * 8 =
    // 384 values, which are 96 texels for the group to share.
    const int32_t group = GroupSizeFor(inputs / kGranule, kMaxInnerProductGroup);
    RequestGroup(env.kernel, group);
    // The first extent equals the group size, so one work group computes one output channel of one
    // batch item.
    work = {group, out.dims.c, out.dims.n, 1, 1};
  }
  return Bind(env.kernel, work, in, out, *weights, bias, slopes, env.settings.bound,
              Block<16>(in.dims.w, in.dims.h, in.dims.c, PitchesOf(in), out.dims.c, PitchesOf(out),
                        MemoryPitchesOf(*weights), bias.pitches, slopes.pitches, env.settings.activate));
}

// ---- MatMul

KernelName MatMulName(Node node) { return node.env<MatMulEnv>().kind == 0 ? "matmul_axis_w" : ""; }

// Points at records that belong to the network. A null member means that the node has no such
// operand, and PrepareMatMul refuses it.
struct Operands {
  const TensorRecord* a = nullptr;
  const TensorRecord* b = nullptr;
};

Operands OperandsOf(Node node) {
  const TensorRecord* constant = ConstantOrNull(node, 0);
  switch (node.params<MatMulLayerParams>().order) {
    case MatMulOrder::kInputByInput:
      // A node with a single input is multiplied by itself.
      return {&node.input(), node.input_count() > 1 ? &node.input(1) : &node.input()};
    case MatMulOrder::kConstantByInput:
      return {constant, &node.input()};
    case MatMulOrder::kInputByConstant:
      return {&node.input(), constant};
  }
  // An order outside the enumerators leaves both operands null.
  return {};
}

KivoStatus PrepareMatMul(Node node, MatMulEnv& env) {
  const auto [a, b] = OperandsOf(node);
  const TensorRecord& out = node.output();
  // The kernel multiplies the planes of each channel alone, and stretches neither operand.
  if (!a || !b || !IsPlanar(a->layout) || !IsPlanar(b->layout)) return KivoStatus::kBadArgument;
  // A left operand of 3 rows by 5 columns needs a right one of 5 rows, say by 7 columns, and an
  // output of 3 by 7. Batch items and channels must agree in all three, since nothing is
  // broadcast.
  const Dims x = KernelDims(*a), y = KernelDims(*b), z = KernelDims(out);
  if (x.n != z.n || y.n != z.n || x.c != z.c || y.c != z.c || x.d != 1 || y.d != 1 || y.h != x.w ||
      y.w != z.w || x.h != z.h) {
    return KivoStatus::kBadArgument;
  }
  const ChannelValues bias = ChannelConstant(node, node.constant_count() == 1 ? 0 : 1, z.w);
  // The output is bound between the two operands, and the kernel's parameters must follow that
  // order.
  return Bind(
      env.kernel, WorkOf(out), *a, out, *b, bias, env.bound,
      Block<16>(x.w, PitchesOf(*a), z.d, z.c, PitchesOf(out), PitchesOf(*b), bias.pitches, env.activate));
}

// ---- LSTM

KivoStatus CreateLstm(Node node, LstmEnv& env) {
  // The names are put together from the step's index, so they must match the "lstm_step" rows of
  // the kernel table.
  const KivoStatus status =
      CreateChain(env.steps, 3, node, [](size_t step) { return "lstm_step" + std::to_string(step); });
  if (Failed(status)) return status;
  // Channels, depth and batch items fold into the third extent, multiplied in 64 bits.
  const auto extents = [](const TensorRecord& t) {
    return Box{t.dims.w, t.dims.h, int64_t{t.dims.c} * t.dims.d * t.dims.n};
  };
  // The current gates live in an image and the cells in a buffer. If the image fails, the buffer
  // is not attempted, and either failure is reported as kNoMemory.
  const bool made =
      !Failed(Adopt(env.current,
                    mf_Kivo_GpuCreateImage2D(env.current.type, extents(env.current), {kGranule, 1, 1}))) &&
      !Failed(
          Adopt(env.cells, mf_Kivo_GpuCreateBuffer(env.cells.type, extents(env.cells), {kGranule, 1, 1})));
  return made ? KivoStatus::kOk : KivoStatus::kNoMemory;
}

KivoStatus PrepareLstm(Node node, LstmEnv& env) {
  const TensorRecord& in = node.input();
  const TensorRecord& out = node.output();
  const TensorRecord* input_weights = ConstantOrNull(node, 0);
  const TensorRecord* hidden_weights = ConstantOrNull(node, 1);
  // The kernels know one channel, and the state of as many items and units as the OpEnv was written for.
  const Dims state = KernelDims(env.cells), size = KernelDims(out);
  constexpr int32_t kGates = 4, kFirstStep = 0;
  // A row of weights and a bias for each unit of each gate.
  const int32_t gate_units = WrappingMul(kGates, size.w);
  const ChannelValues bias = ChannelConstant(node, 2, gate_units);
  // With 16 units there are 64 gate units: 64 rows of weights as long as an input row, and 64
  // recurrent rows of 16.
  if (!input_weights || !hidden_weights || in.dims.c != 1 || KernelDims(in).d != 1 || state.n != size.n ||
      state.w != size.w || !CoversWeights(*input_weights, gate_units, 1, in.dims.w) ||
      !CoversWeights(*hidden_weights, gate_units, 1, size.w)) {
    return KivoStatus::kBadArgument;
  }
  // The gates must have their place in the scratch memory before the first two kernels are bound
  // to them.
  Occupy(env.gates, env.gates_block, node);
  const TensorRecord& gates = env.gates;
  const TensorRecord& current = env.current;
  const TensorRecord& cells = env.cells;
  const int32_t hidden = size.w, steps = size.h, items = size.n;
  KivoStatus status = Bind(env.steps[0], {hidden, kGates, steps, items, 1}, in, gates, *input_weights, bias,
                           Block<16>(in.dims.w, MemoryPitchesOf(in), hidden, steps, PitchesOf(gates),
                                     MemoryPitchesOf(*input_weights), bias.pitches));
  if (Failed(status)) return status;
  // The time step has to stay the first argument of this kernel and the next, because SetTime
  // rewrites argument 0. The recurrent weights apply to the output tensor itself, where the last
  // kernel leaves the hidden state.
  status = Bind(env.steps[1], {hidden, kGates, items, 1, 1}, kFirstStep, out, current, *hidden_weights, gates,
                Block<16>(hidden, steps, MemoryPitchesOf(out), hidden, PitchesOf(current),
                          MemoryPitchesOf(*hidden_weights), PitchesOf(gates)));
  if (Failed(status)) return status;
  return Bind(env.steps[2], {hidden, items, 1, 1, 1}, kFirstStep, current, out, cells,
              Block<8>(hidden, PitchesOf(current), steps, MemoryPitchesOf(out), PitchesOf(cells)));
}

// Moves a step on to time step t; its other arguments stay bound.
bool SetTime(KernelSlot& step, int32_t t) {
  // Rewinding makes SetArgument write the first argument. The second rewind leaves the slot at its
  // start again.
  step.next_argument = 0;
  const bool set = SetArgument(step, t);
  step.next_argument = 0;
  return set;
}

KivoStatus ForwardLstm(Node node, LstmEnv& env) {
  bool enqueued = mf_Kivo_GpuKernelEnqueue(env.steps[0]);
  // OpenCL captures argument values when a kernel is enqueued, so changing the step does not
  // disturb runs already queued. Three time steps make 1 + 2 * 3 = 7 runs. The &= does not
  // short-circuit: after a failure the rest is still enqueued, and the result is kCannotRun.
  for (int32_t t = 0; t < node.input().dims.h; ++t) {
    enqueued &= SetTime(env.steps[1], t);
    enqueued &= mf_Kivo_GpuKernelEnqueue(env.steps[1]);
    enqueued &= SetTime(env.steps[2], t);
    enqueued &= mf_Kivo_GpuKernelEnqueue(env.steps[2]);
  }
  return enqueued ? KivoStatus::kOk : KivoStatus::kCannotRun;
}

// The LSTM alone supplies a forward function, as its kernels have to run in a loop.
constexpr OpDescriptor kOperators[] = {
    SingleKernel<InnerProductName, PrepareInnerProduct>(OpCode::kGpuInnerProduct),
    Operator<CreateSingleKernel<MatMulName, MatMulEnv>, PrepareMatMul>(OpCode::kGpuMatMul),
    Operator<CreateLstm, PrepareLstm, ForwardLstm>(OpCode::kGpuLstm),
};

constexpr KernelRow kKernels[] = {
    {"inner_product_axis_chw", source::kMatrix, "INNER_CHW", {1, 4}},
    {"inner_product_axis_c", source::kMatrix, "INNER_C"},
    {"inner_product_axis_w", source::kMatrix, "INNER_W"},
    {"matmul_axis_w", source::kMatrix, "MATMUL"},
    {"lstm_step0", source::kLstm, "STEP=0"},
    {"lstm_step1", source::kLstm, "STEP=1"},
    {"lstm_step2", source::kLstm, "STEP=2"},
};

}  // namespace

constinit const OperatorFamily kMatrixFamily = {kOperators, kKernels};

}  // namespace zeltora::nn::gpu
