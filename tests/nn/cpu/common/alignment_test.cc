// Every CPU operator gives the same values whatever alignment words its tensors carry: rows padded to any
// multiple, planes to a power of two, an item's channels to a multiple, byte rows and the rows of volumes to
// a power of two. Each layer runs once as the writer lays its tensors out, which the operators' own tests
// check against naive references, and then with each word added to the tensors it reads, to those it
// writes, to both, and with one value on the one side and another on the other; a convolution is also held
// against the naive convolution itself. Layers that fuse an activation take each one they know on two batch
// items; chains of layers also take each word on the tensors between them alone, and an index that one layer
// writes is checked by the layer that reads it.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netwriter/layers/convolution.h"
#include "netwriter/layers/detection.h"
#include "netwriter/layers/elementwise.h"
#include "netwriter/layers/image.h"
#include "netwriter/layers/layout.h"
#include "netwriter/layers/normalization.h"
#include "netwriter/layers/pooling.h"
#include "netwriter/layers/products.h"
#include "netwriter/write_error.h"
#include "support/nn/conv_layers.h"
#include "support/nn/conv_options.h"

namespace zeltora::test {
namespace {

using namespace nn;
using namespace nn::writer;

using Values = std::vector<Value>;

constexpr TensorFormat kFloats = {};
// The zero point lies well inside the byte range, so these bytes stand for values on both sides of
// zero: 130 means 5 and 110 means -5.
constexpr TensorFormat kBytes = Quantized(0.5f, 120);
constexpr TensorFormat kByteVolume = Quantized(0.5f, 120, LayoutCode::kNcdhw);

// A word sets one axis of the alignment and leaves the others at the default of Dims, which With
// reads as not asked for. Both values have to differ from that default, or the run would quietly
// repeat the writer's own layout.
struct Word {
  const char* name;
  Dims align;  // on top of the writer's own
  Dims other;  // another value of the same word
};

// Every word is tried on every case, also where the type or layout of a tensor makes no use of it;
// the values have to stay the same then too.
const Word kWords[] = {
    {"rows to a multiple of 6", {.n = 6}, {.n = 8}},     {"planes to 32", {.c = 32}, {.c = 16}},
    {"channels to a multiple of 4", {.h = 4}, {.h = 3}}, {"byte rows to 32", {.w = 32}, {.w = 16}},
    {"rows of volumes to 16", {.d = 16}, {.d = 8}},
};

// Which tensors a word pads. Apart, the outputs take the other value, and so does every second input, so
// that the inputs differ among themselves too. Between, only the tensors inside a chain take it.
enum class Side { kInputs, kOutputs, kBoth, kApart, kBetween };

struct Placement {
  const char* name;
  Side side;
};

const Placement kPlacements[] = {
    {"on the inputs", Side::kInputs},
    {"on the outputs", Side::kOutputs},
    {"on both", Side::kBoth},
    {"apart", Side::kApart},
    {"between the layers of a chain", Side::kBetween},
};

// Tells which alignment each tensor of a run takes. It only refers to its word, so the word has to
// outlive it; the test passes entries of kWords, which live as long as the program.
struct Padding {
  const Word& word;
  Side side;

  // Of input `index`, or of an output.
  std::optional<Dims> For(bool output, size_t index) const {
    // With the rows word, a layer of three inputs reads rows padded to 6, 8 and 6 and writes rows
    // padded to 8.
    if (side == Side::kApart) return output || index % 2 == 1 ? word.other : word.align;
    // No value means that the tensor keeps the writer's own alignment. For kBetween that holds for
    // all inputs and outputs of the network, as Inner pads the tensors inside.
    if ((side == Side::kInputs && output) || (side == Side::kOutputs && !output) || side == Side::kBetween)
      return std::nullopt;
    return word.align;
  }
};

// The words that the writer gives a tensor of that format.
Dims WriterAlignment(const TensorFormat& format) {
  // The layout is looked at before the type decides between planes and byte rows, because a volume
  // is aligned by its own axis, `d`. StridesAsked predicts pitches from these numbers, so they
  // have to follow the writer's defaults, or cases would be taken for served when they are not.
  const bool bytes = format.type == DataTypeCode::kUint8;
  if (format.layout == LayoutCode::kNcdhw) return {.d = bytes ? 8 : 4};
  return bytes ? Dims{.w = 8} : Dims{.c = 4};
}

// Puts a word on top of a full alignment, axis by axis. {.c = 4} with {.n = 6} gives both, while
// {.c = 4} with {.c = 32} gives 32, since the word replaces the value on its axis.
Dims With(Dims align, const Dims& word) {
  for (int axis = 0; axis < kRank; ++axis) {
    if (word[axis] != Dims{}[axis]) align[axis] = word[axis];
  }
  return align;
}

// The word that the tensors inside a chain take in the run at hand, if any. The chain's layers call Inner on
// each value that one of them writes and the next reads.
using Between = std::shared_ptr<std::optional<Dims>>;

// Reads the shared word at the time the layer is built, so RunWritten has to set it before it
// calls the case's layer. While the word is empty the value passes through untouched.
Value Inner(Value value, const Between& between) {
  if (!*between) return value;
  TensorFormat format = value.format();
  // A value with depth is aligned as a volume whatever layout its format names; otherwise a float
  // sum of volumes would start from {.c = 4} in place of {.d = 4}.
  if (value.dims().d > 1) format.layout = LayoutCode::kNcdhw;
  return value.AlignTo(With(WriterAlignment(format), **between));
}

// One input of a case. Where `data` is empty, DataFor draws the values, once for all runs of the
// case.
struct Input {
  Dims dims;
  TensorFormat format = kFloats;
  std::optional<Dense<double>> data;  // else small whole numbers, or any bytes
};

using Expected = std::function<std::vector<Dense<double>>(const std::vector<Dense<double>>& inputs)>;

// What a layer asks of the layouts of its input 0 and output 0; where they do not meet it, the writer or
// the operator refuses the network.
enum class Needs { kAny, kSameRowPitch, kSamePlanePitch, kSameLayout };

// Compares the strides that StridesAsked works out for input 0 and output 0. For kSameRowPitch,
// rows of 5 padded to 6 on the inputs alone do not meet the need, while the same word on both
// sides does.
bool Meets(Needs needs, const CpuStrides& in, const CpuStrides& out) {
  switch (needs) {
    case Needs::kAny:
      return true;
    case Needs::kSameRowPitch:
      return in.row == out.row;
    case Needs::kSamePlanePitch:
      return in.plane == out.plane;
    case Needs::kSameLayout:
      return in.row == out.row && in.plane == out.plane && in.channel == out.channel && in.item == out.item;
  }
  return false;
}

// One row of the table. The layer is built anew in a fresh network for each run, long after
// MakeTable has returned, so it must capture what it needs by value or point to something that the
// Table owns. Rows are initialised by position, so the order of the fields matters.
struct Case {
  std::string name;
  std::vector<Input> inputs;
  std::function<Values(const Values&)> layer;  // its outputs; the first names it
  Expected expected;                           // or the layer as the writer lays it out
  Road road = Road::kLayerAlone;
  Needs needs = Needs::kAny;
  Between between;  // of a chain
};

// All data travels as double between the helpers and is cast to the element type only at the
// network's edge. Double holds every float and every integer of up to 32 bits exactly, so Widen
// followed by Cast gives back the same values.
template <class T>
Dense<T> Cast(const Dense<double>& data) {
  Dense<T> cast(data.dims);
  for (size_t i = 0; i < data.values.size(); ++i) cast.values[i] = static_cast<T>(data.values[i]);
  return cast;
}

template <class T>
Dense<double> Widen(const Dense<T>& data) {
  Dense<double> wide(data.dims);
  for (size_t i = 0; i < data.values.size(); ++i) wide.values[i] = static_cast<double>(data.values[i]);
  return wide;
}

// Calls with a Dense of the tensor's element type.
template <class Visit>
void ForType(DataTypeCode type, Visit visit) {
  // The argument is a zero that only carries the type, from which a generic lambda deduces T.
  // Types not listed here are handled as float.
  switch (type) {
    case DataTypeCode::kUint8:
      return visit(uint8_t{});
    case DataTypeCode::kInt32:
      return visit(int32_t{});
    case DataTypeCode::kInt16:
      return visit(int16_t{});
    case DataTypeCode::kUint16:
      return visit(uint16_t{});
    default:
      return visit(float{});
  }
}

Dense<double> DataFor(const Input& input, Random& random) {
  // Fixed data draws nothing from `random`, so the inputs after it get the numbers it would
  // otherwise have used.
  if (input.data) return *input.data;
  if (input.format.type == DataTypeCode::kUint8) return Widen(RandomBytes(random, input.dims));
  return Widen(SmallInts(random, input.dims));
}

// What one run gave. A network that the writer or the loader refuses leaves `outputs` empty, so
// its size has to be checked before it is indexed; `written` tells a refusal by the writer from a
// later failure.
struct Outcome {
  KivoStatus status;
  std::vector<Dense<double>> outputs;
  bool layouts_served = true;  // by the case's needs
  bool written = true;
};

// The strides of a tensor as the case asks the writer to lay it out.
CpuStrides StridesAsked(const Value& value, const std::optional<Dims>& word) {
  // Works on a copy of the record, so asking for the strides leaves the graph as it is.
  TensorRecord record = value.graph().tensor(value.ref());
  TensorFormat format = value.format();
  // Format and record change together: the format selects the axis to align, and the record is
  // what the strides are computed from.
  if (value.dims().d > 1) format.layout = record.layout = LayoutCode::kNcdhw;
  record.align = word ? With(WriterAlignment(format), *word) : WriterAlignment(format);
  return CpuStridesOf(record);
}

// Builds the case's network with the given padding, loads it, runs it and reads all outputs back.
// `layouts_served` is a parameter besides being part of the result, because a WriteError thrown on
// the way loses the result but not what was stored through the reference.
Outcome RunWritten(const Case& c, const std::vector<Dense<double>>& data,
                   const std::optional<Padding>& padding, bool& layouts_served) {
  // This comes before the layer is built, since Inner reads the word then. It is also set when no
  // word applies, which clears what an earlier run of the same case left in the shared pointer.
  if (c.between)
    *c.between =
        padding && padding->side == Side::kBetween ? std::optional(padding->word.align) : std::nullopt;
  NetWriter net;
  Values inputs;
  for (const Input& input : c.inputs) {
    Value x = net.Input(input.dims, input.format);
    // The value is not in `inputs` yet, so the size is the index of the input at hand: 0 for the
    // first, 1 for the second, which takes the other value when the sides are apart.
    const std::optional<Dims> word = padding ? padding->For(false, inputs.size()) : std::nullopt;
    if (word) x.AlignTo(With(WriterAlignment(input.format), *word));
    inputs.push_back(x);
  }
  const Values outputs = c.layer(inputs);
  // All outputs take the same word, so the index passed here does not matter.
  const std::optional<Dims> output_word = padding ? padding->For(true, 0) : std::nullopt;
  // An output that shares its input's memory takes its layout unless asked for another.
  layouts_served =
      (c.needs == Needs::kSameLayout && !output_word) ||
      Meets(c.needs, StridesAsked(inputs.front(), padding ? padding->For(false, 0) : std::nullopt),
            StridesAsked(outputs.front(), output_word));
  // The outputs get their alignment once the layer exists but before the network is loaded. Those
  // with depth are aligned as volumes, the same rule that StridesAsked follows, so that prediction
  // and network agree.
  for (const Value y : outputs) {
    TensorFormat format = y.format();
    if (y.dims().d > 1) format.layout = LayoutCode::kNcdhw;
    if (output_word) y.AlignTo(With(WriterAlignment(format), *output_word));
    net.Output(y);
  }
  LoadedNet run(net);
  Outcome outcome = {run.load_status(), {}, layouts_served};
  // A network that did not load has no tensors to fill, so the outcome goes back with the status
  // and no outputs.
  if (Failed(outcome.status)) return outcome;
  // On this road inputs and outputs go by their index in the network and all layers run. It serves
  // the chains, the packed YUV images and the networks that only pass their inputs on.
  if (c.road == Road::kWholeNetwork) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      ForType(inputs[i].format().type, [&]<class T>(T) { run.SetInput(i, Cast<T>(data[i])); });
    }
    outcome.status = run.Run();
    for (size_t i = 0; i < outputs.size() && !Failed(outcome.status); ++i) {
      ForType(outputs[i].format().type,
              [&]<class T>(T) { outcome.outputs.push_back(Widen(run.Output<T>(static_cast<uint32_t>(i)))); });
    }
    return outcome;
  }
  // Here the tensors are written and read directly by their Value, and Forward is given the first
  // output, which names the layer.
  for (size_t i = 0; i < inputs.size(); ++i)
    ForType(inputs[i].format().type, [&]<class T>(T) { run.Write(inputs[i], Cast<T>(data[i])); });
  outcome.status = run.Forward(outputs.front());
  for (const Value y : outputs)
    ForType(y.format().type, [&]<class T>(T) { outcome.outputs.push_back(Widen(run.Read<T>(y))); });
  return outcome;
}

// A network that the writer refuses fails the case, unless its layouts are not served.
Outcome RunCase(const Case& c, const std::vector<Dense<double>>& data,
                const std::optional<Padding>& padding) {
  // Starts as true so that a refusal thrown while the layer itself is being built, before the
  // needs are compared, still counts as a failure.
  bool layouts_served = true;
  try {
    return RunWritten(c, data, padding, layouts_served);
  } catch (const WriteError& error) {
    // Only a WriteError is taken as a refusal; anything else that is thrown ends the test. Where
    // the needs are not met, the refusal is the wanted result and is passed on through `written`.
    if (layouts_served) ADD_FAILURE() << error.what();
    return {KivoStatus::kBadArgument, {}, layouts_served, false};
  }
}

// Three channels whose sums at the positions of each item run through 5, 7, 10, -5 and -7, of which a
// product with the reciprocal of 3 lies one step of a float from the quotient by 3.
Dense<double> SumsApartFromThirds(const Dims& dims) {
  const double sums[] = {5, 7, 10, -5, -7};
  Dense<double> x(dims);
  ForEachIndex(dims, [&](int n, int c, int, int y, int column) {
    // With rows of 5 each column has its own sum. The last channels hold 1 each and channel 0 the
    // rest, so column 0 of three channels reads 3, 1, 1 for a sum of 5, and column 3 reads -7, 1,
    // 1 for -5.
    const double sum = sums[(y * dims.w + column) % std::size(sums)];
    x.at(n, c, y, column) = c == 0 ? sum - (dims.c - 1) : 1;
  });
  return x;
}

// Operators that take any type get a float row and a byte row.
void AddBoth(std::vector<Case>& cases, const std::string& name, const Dims& dims,
             const std::function<Value(Value)>& layer, Needs float_needs = Needs::kAny,
             Needs byte_needs = Needs::kAny) {
  // Copies the function it was given, since the reference ends with this call while the cases live
  // on. The two needs are separate because a float kernel and a byte kernel may ask for different
  // layouts.
  const auto one = [layer](const Values& in) { return Values{layer(in[0])}; };
  cases.push_back({name + ", float", {{dims}}, one, {}, Road::kLayerAlone, float_needs});
  cases.push_back({name + ", uint8", {{dims, kBytes}}, one, {}, Road::kLayerAlone, byte_needs});
}

template <class T>
Expected ConvReference(const ConvLayer<T>& layer, ConvKind kind) {
  // Holds the layer by reference, so the ConvLayer must outlive the case; Table owns it for that
  // reason. The inputs handed in are ignored, as AddConv gives the case the very data of
  // `layer.input`.
  return [&layer, kind](const std::vector<Dense<double>>&) {
    const ConvDefinition definition(layer.options, kind);
    // Only the byte layers carry quantization into the reference, and the two calls take different
    // arguments, so the branch is chosen at compile time.
    if constexpr (ConvLayer<T>::kQuantized) {
      return std::vector{Widen(ReferenceConv(layer.input, layer.input_quantization, layer.weights,
                                             layer.weight_quantization, definition))};
    } else {
      return std::vector{Widen(ReferenceConv(layer.input, layer.weights, definition))};
    }
  };
}

// Convolutions on their layers' data, against the naive convolution.
template <class T>
void AddConv(std::vector<Case>& cases, const std::string& name, std::unique_ptr<ConvLayer<T>>& layer,
             ConvKind kind, std::optional<OpCode> op) {
  const TensorFormat format = {DataTypeOf<T>(),
                               kind == ConvKind::k3d ? LayoutCode::kNcdhw : LayoutCode::kNchw,
                               layer->input_quantization};
  // The closure keeps this plain pointer and not `layer`, which refers to an element of a vector:
  // the next push_back may move that element, while the ConvLayer it owns stays where it is.
  ConvLayer<T>* const l = layer.get();
  cases.push_back({name,
                   {{l->input.dims, format, Widen(l->input)}},
                   [l, kind, op](const Values& in) {
                     const Constant weights = l->weights.AsConstant(l->weight_quantization);
                     // Without an op code the operator is left to the writer's own choice.
                     const auto chosen = [op](Value y) { return op ? y.RunWith(*op) : y; };
                     switch (kind) {
                       case ConvKind::k3d:
                         return Values{chosen(Conv3d(in[0], weights, l->options))};
                       case ConvKind::kTransposed:
                         return Values{chosen(Deconv(in[0], weights, l->options))};
                       default:
                         return Values{chosen(Conv(in[0], weights, l->options))};
                     }
                   },
                   ConvReference(*l, kind)});
}

// The cases together with the convolution layers that their closures point to. Both have to be
// kept for as long as any case runs. Returning the table moves the vectors but not the layers,
// which sit behind unique_ptr, so the pointers stay good.
struct Table {
  std::vector<Case> cases;
  std::vector<std::unique_ptr<ConvLayer<float>>> float_convs;
  std::vector<std::unique_ptr<ConvLayer<uint8_t>>> byte_convs;

  template <class T>
  void Conv(const std::string& name, const ConvWindow& window, const Dims& input, int outputs, ConvKind kind,
            std::optional<OpCode> op, int pad = 0, FusedActivation activation = FusedActivation::kNone) {
    auto layer = std::make_unique<ConvLayer<T>>(window, input, outputs);
    layer->options.pads = Pads::Around(pad);
    // The generator starts from a fixed seed for each convolution, so its slopes do not change
    // when rows are added or reordered.
    Random slopes(7);
    SetActivation(slopes, layer->options, activation, outputs);
    if (kind == ConvKind::k3d) {
      Random random(5);
      // The window only gives rows and columns, so the depth repeats the rows: \"3x3s1\" with two
      // channels in and two out becomes filters of {2, 2, 3, 3, 3}.
      const Dims filters = {outputs, input.c, window.rows, window.columns, window.rows};
      if constexpr (std::is_same_v<T, float>) {
        layer->weights = SmallInts(random, filters);
      } else {
        layer->weights = RandomBytes(random, filters);
      }
    }
    // The layer moves into the table first and AddConv then gets the stored pointer; after the
    // move the local one is empty.
    if constexpr (std::is_same_v<T, float>) {
      float_convs.push_back(std::move(layer));
      AddConv(cases, name, float_convs.back(), kind, op);
    } else {
      byte_convs.push_back(std::move(layer));
      AddConv(cases, name, byte_convs.back(), kind, op);
    }
  }
};

// One row or more for each CPU operator. The image operators read their planes as tensors of their own.
Table MakeTable() {
  Table t;
  std::vector<Case>& c = t.cases;
  // The axes are items, channels, rows, columns and depth. Rows of 5 are no multiple of 6 or 8,
  // and 3 channels no multiple of 4, so these words really change the layout. Two items make the
  // distance between items count as well.
  const Dims four = {2, 3, 4, 5}, volume = {2, 2, 3, 5, 2};
  const auto conv2d = ConvKind::k2d;

  // Convolutions: kernels with and without a border, the plain paths, the cached kernels.
  t.Conv<float>("Conv 1x1, float", "1x1s1", {1, 2, 2, 5}, 3, conv2d, OpCode::kCpuConv);
  t.Conv<float>("Conv 3x3, float", "3x3s1", {1, 2, 4, 7}, 3, conv2d, OpCode::kCpuConv);
  t.Conv<float>("Conv 3x3 bordered, float", "3x3s1", {2, 2, 4, 7}, 3, conv2d, OpCode::kCpuConv, 1);
  t.Conv<float>("Conv DW3x3s2 bordered, float", "DW3x3s2", {2, 3, 5, 9}, 3, conv2d, OpCode::kCpuConv, 1);
  t.Conv<float>("Conv 5x5s2, float", "5x5s2", {1, 2, 7, 11}, 2, conv2d, OpCode::kCpuConv);
  t.Conv<float>("Conv plain 3x2, float", "3x2s1", {2, 2, 4, 6}, 3, conv2d, OpCode::kCpuConv, 1);
  // The window is as large as the image, so each output channel is a single value.
  t.Conv<float>("Conv full image 8x8, float", "8x8s1", {1, 3, 8, 8}, 2, conv2d, OpCode::kCpuConv);
  t.Conv<uint8_t>("Conv 3x3, uint8", "3x3s1", {2, 2, 4, 7}, 3, conv2d, OpCode::kCpuConv, 1);
  t.Conv<uint8_t>("Conv plain 3x2, uint8", "3x2s1", {1, 2, 4, 6}, 3, conv2d, OpCode::kCpuConv);
  // The writer chooses them where they serve the layout: a float one but 1x1 only for dense rows.
  t.Conv<float>("cached Conv 3x3, float", "3x3s1", {2, 2, 4, 7}, 3, conv2d, std::nullopt, 1);
  t.Conv<float>("cached Conv DW3x3s1, float", "DW3x3s1", {1, 3, 5, 9}, 3, conv2d, std::nullopt, 1);
  t.Conv<float>("cached Conv 1x1, float", "1x1s1", {1, 2, 3, 5}, 3, conv2d, OpCode::kCpuConvCachedOpt);
  // Conv takes no needs, so they are set on the case it has just added; this line has to stay
  // directly after that call.
  t.cases.back().needs = Needs::kSameRowPitch;  // it pairs the pixels of input and output by their place
  t.Conv<uint8_t>("cached Conv DW3x3s2, uint8", "DW3x3s2", {1, 3, 5, 9}, 3, conv2d, OpCode::kCpuConvCachedOpt,
                  1);
  t.Conv<float>("DeConv 3x3s1, float", "3x3s1", {2, 2, 3, 5}, 3, ConvKind::kTransposed, OpCode::kCpuDeconv);
  t.Conv<float>("DeConv 2x2s2, float", "2x2s2", {1, 2, 3, 5}, 3, ConvKind::kTransposed, OpCode::kCpuDeconv);
  // The border of 1 is cut from the output here: 3 x 5 pixels would grow to 7 x 11 with stride 2
  // and come out as 5 x 9.
  t.Conv<float>("DeConv 3x3s2 cropped, float", "3x3s2", {1, 2, 3, 5}, 2, ConvKind::kTransposed,
                OpCode::kCpuDeconv, 1);
  t.Conv<float>("DeConv plain 3x2, float", "3x2s1", {1, 2, 3, 5}, 2, ConvKind::kTransposed,
                OpCode::kCpuDeconv);
  t.Conv<uint8_t>("DeConv 3x3s2, uint8", "3x3s2", {2, 2, 3, 5}, 3, ConvKind::kTransposed, OpCode::kCpuDeconv);
  t.Conv<float>("Conv3D 3x3x3, float", "3x3s1", {1, 2, 4, 6, 3}, 2, ConvKind::k3d, OpCode::kCpuConv3d, 1);
  t.Conv<uint8_t>("Conv3D 3x3x3, uint8", "3x3s1", {1, 2, 4, 6, 3}, 2, ConvKind::k3d, OpCode::kCpuConv3d, 1);

  // Element by element.
  AddBoth(c, "ReLU", four, [](Value x) { return Relu(x); });
  c.push_back({"ReLU6", {{four}}, [](const Values& in) { return Values{Relu6(in[0])}; }});
  AddBoth(c, "PReLU", four, [](Value x) { return Prelu(x, {0.5f, -1, 2}); });
  c.push_back({"Clamp", {{four}}, [](const Values& in) {
                 return Values{Clamp(in[0], {-1, 0, 3}, {1, 5, 2})};
               }});
  AddBoth(c, "HardSwish", four, [](Value x) { return HardSwish(x); });
  // Planes of 4 x 5 values with rows padded to 6 on one side only take 24 values against 20, so
  // that run has to be refused; with the word on both sides it has to succeed.
  AddBoth(
      c, "Sigmoid", four, [](Value x) { return Sigmoid(x); }, Needs::kSamePlanePitch);
  AddBoth(
      c, "TanH", four, [](Value x) { return Tanh(x); }, Needs::kSamePlanePitch);
  AddBoth(c, "Identity", four, [](Value x) { return AddLayer(LayerCode::kIdentity, {{x}}); });
  // Input and output have to agree in every stride. Without a word on the outputs RunWritten takes
  // the need as met; with one, it compares the strides asked for.
  AddBoth(
      c, "PassThrough", four, [](Value x) { return AddLayer(LayerCode::kPassThrough, {{x}}); },
      Needs::kSameLayout, Needs::kSameLayout);
  AddBoth(c, "MaxSelect", four, [](Value x) { return MaxSelect(x); });
  c.push_back(
      {"EqualSelect", {{four}, {four}}, [](const Values& in) { return Values{EqualSelect(in[0], in[1])}; }});
  // Each Eltwise kernel: of two inputs and of three, of full planes and with 1 x 1 ones, with channel blocks
  // and with a constant.
  const Dims one = {2, 3, 1, 1};
  using enum EltwiseMethod;
  // Returns a closure that holds the method by value, so each row keeps its own method after the
  // loop variable is gone.
  const auto eltwise = [](EltwiseMethod method) {
    return [method](const Values& in) { return Values{Eltwise(method, in)}; };
  };
  // The constant takes the place of a second input, with one number for each of the three
  // channels, and the method is set directly on the layer's parameters.
  const auto with_constant = [four](EltwiseMethod method) {
    return [method, four](const Values& in) {
      return Values{AddLayer(LayerCode::kEltwise, {in, {PerChannel(std::vector<float>{2, -1, 3})}, {}, four},
                             [method](EltwiseLayerParams& p) { p.method = method; })};
    };
  };
  const std::pair<const char*, EltwiseMethod> methods[] = {
      {"sum", kSum}, {"product", kProduct}, {"max", kMax}};
  for (const auto& [name, method] : methods) {
    const std::string type = std::string(name) + ", float";
    c.push_back({"Eltwise " + type + " of two", {{four}, {four}}, eltwise(method)});
    c.push_back({"Eltwise " + type + " of three", {{four}, {four}, {four}}, eltwise(method)});
    // The rows below, with 1 x 1 planes or a constant, exist for sum and product only.
    if (method == kMax) continue;
    c.push_back({"Eltwise " + type + " with 1x1", {{four}, {one}}, eltwise(method)});
    // The full planes come second, so the layer cannot take the output's size from its first
    // input.
    c.push_back({"Eltwise " + type + " of three with 1x1", {{one}, {four}, {one}}, eltwise(method)});
    c.push_back({"Eltwise " + type + " with a constant", {{four}}, with_constant(method)});
  }
  // The first input has one channel, whose plane multiplies all three channels of the second.
  c.push_back({"Eltwise product, float with channel blocks", {{{2, 1, 4, 5}}, {four}}, eltwise(kProduct)});
  for (const auto& [name, method] : {methods[0], methods[1]}) {
    const std::string type = std::string(name) + ", uint8";
    c.push_back({"Eltwise " + type + " of two", {{four, kBytes}, {four, kBytes}}, eltwise(method)});
    c.push_back(
        {"Eltwise " + type + " of three", {{four, kBytes}, {four, kBytes}, {four, kBytes}}, eltwise(method)});
  }
  c.push_back({"Eltwise product, uint8 with 1x1", {{one, kBytes}, {four, kBytes}}, eltwise(kProduct)});
  c.push_back({"Eltwise product, uint8 of three with 1x1",
               {{four, kBytes}, {one, kBytes}, {four, kBytes}},
               eltwise(kProduct)});
  for (const TensorFormat format : {kFloatVolume, kByteVolume}) {
    const std::string type = format.type == DataTypeCode::kUint8 ? ", uint8" : ", float";
    c.push_back({"Eltwise3D sum" + type + " of two", {{volume, format}, {volume, format}}, eltwise(kSum)});
    c.push_back({"Eltwise3D sum" + type + " of three",
                 {{volume, format}, {volume, format}, {volume, format}},
                 eltwise(kSum)});
  }
  for (const TensorFormat format : {kFloats, kBytes}) {
    const std::string type = format.type == DataTypeCode::kUint8 ? ", uint8" : ", float";
    c.push_back({"Axpy" + type,
                 {{{2, 3, 1, 1}, format}, {four, format}, {four, format}},
                 [](const Values& in) { return Values{Axpy(in[0], in[1], in[2])}; }});
    // Three channels and two make five, so the second input's planes start after an odd number of
    // planes.
    c.push_back({"Concat of channels" + type, {{four, format}, {{2, 2, 4, 5}, format}}, [](const Values& in) {
                   return Values{Concat(in, 1)};
                 }});
    // Slice returns several values from one layer, and each of them is aligned, read and compared.
    c.push_back({"Slice of rows" + type, {{four, format}}, [](const Values& in) {
                   return Slice(in[0], 2, {1, 3});
                 }});
  }
  c.push_back({"Scale", {{four}}, [](const Values& in) {
                 return Values{Scale(in[0], PerChannel(std::vector<float>{2, -1, 3}),
                                     PerChannel(std::vector<float>{1, 0, -2}))};
               }});

  // Layout.
  AddBoth(c, "ShuffleChannel", {2, 4, 3, 5}, [](Value x) { return ShuffleChannel(x, 2); });
  c.push_back({"ShuffleChannelConcat", {{four}, {four}}, [](const Values& in) {
                 return Values{ShuffleChannelConcat(in[0], in[1])};
               }});
  AddBoth(c, "Reshape", four, [](Value x) { return Reshape(x, {2, 5, 3, 4}); });
  AddBoth(c, "Reshape to channels last", four, [](Value x) {
    return Reshape(x, {2, 4, 5, 3}, LayoutCode::kNhwc);
  });
  // Both shapes hold 120 values. The result has depth 1, so it is aligned as ordinary planes,
  // while the input stays a volume.
  c.push_back({"Reshape3D", {{volume, kFloatVolume}}, [](const Values& in) {
                 return Values{Reshape(in[0], {2, 4, 5, 3, 1})};
               }});
  AddBoth(c, "Flatten", four, [](Value x) { return Flatten(x); });
  AddBoth(c, "Permute", four, [](Value x) { return Permute(x, {0, 2, 3, 1}); });
  c.push_back({"Transpose", {{four}}, [](const Values& in) {
                 return Values{Transpose(in[0], {0, 1, 3, 2})};
               }});
  c.push_back({"Transpose3D", {{volume, kFloatVolume}}, [](const Values& in) {
                 return Values{TransposeVolume(in[0], {0, 1, 2, 4, 3})};
               }});
  c.push_back({"Tile", {{four}}, [](const Values& in) { return Values{Tile(in[0], {1, 1, 2, 3})}; }});
  // Blocks of 2 x 2 turn 8 channels of 3 x 5 into 2 channels of 6 x 10.
  c.push_back({"DepthToSpace", {{{2, 8, 3, 5}}}, [](const Values& in) {
                 return Values{DepthToSpace(in[0], 2, DepthToSpaceMode::kCrd)};
               }});
  AddBoth(c, "ResizeBilinear", four, [](Value x) { return ResizeBilinear(x, 7, 9); });
  AddBoth(c, "ResizeNearestNeighbor", four, [](Value x) { return ResizeNearest(x, 7, 9); });
  AddBoth(c, "UpSample", four, [](Value x) { return UpSample(x, 2); });

  // Each layer that fuses an activation, with the codes it knows, on two batch items.
  {
    using enum FusedActivation;
    const std::vector<float> three = {0.5f, -1, 2}, four_slopes = {2, -0.5f, 1, 0.25f};
    // Slopes go along with PReLU only; the other codes get an empty constant. The number of slopes
    // has to match the channels of the layer's output, hence the lists of three, four and five.
    const auto fused = [](FusedActivation code, const std::vector<float>& slopes) {
      return CombineOptions{.activation = code, .slopes = code == kPrelu ? PerChannel(slopes) : Constant{}};
    };
    const std::pair<const char*, FusedActivation> codes[] = {
        {"ReLU", kRelu}, {"ReLU6", kRelu6}, {"PReLU", kPrelu}};
    for (const auto& [code_name, code] : codes) {
      const std::string after = std::string(", float, with ") + code_name;
      const CombineOptions o = fused(code, three);
      c.push_back({"Eltwise sum of two" + after, {{four}, {four}}, [o](const Values& in) {
                     return Values{Eltwise(kSum, in, o)};
                   }});
      c.push_back({"Eltwise product with 1x1" + after, {{four}, {one}}, [o](const Values& in) {
                     return Values{Eltwise(kProduct, in, o)};
                   }});
      c.push_back({"Eltwise max of three" + after, {{four}, {four}, {four}}, [o](const Values& in) {
                     return Values{Eltwise(kMax, in, o)};
                   }});
      c.push_back({"Axpy" + after, {{{2, 3, 1, 1}}, {four}, {four}}, [o](const Values& in) {
                     return Values{Axpy(in[0], in[1], in[2], o)};
                   }});
      c.push_back({"Scale" + after, {{four}}, [o](const Values& in) {
                     return Values{Scale(in[0], PerChannel(std::vector<float>{2, -1, 3}),
                                         PerChannel(std::vector<float>{1, 0, -2}), o)};
                   }});
      // The joined output has 3 + 2 = 5 channels, so it takes five slopes.
      const CombineOptions five = fused(code, {0.5f, -1, 2, 3, -0.25f});
      c.push_back({"Concat of channels" + after, {{four}, {{2, 2, 4, 5}}}, [five](const Values& in) {
                     return Values{Concat(in, 1, five)};
                   }});
      const CombineOptions by_four = fused(code, four_slopes);
      c.push_back({"InnerProduct" + after, {{four}}, [by_four](const Values& in) {
                     // The generator is made inside the layer, which runs once for every network:
                     // each run then draws the same weights. A generator shared between runs would
                     // give every run other weights and the outputs could not be compared.
                     Random random(3);
                     return Values{InnerProduct(in[0], SmallInts(random, {4, 3, 4, 5}).AsConstant(),
                                                {1, 2, 3, 4}, {.out = {.c = 4}, .combine = by_four})};
                   }});
      c.push_back({"MatMul" + after, {{{2, 3, 4, 5}}, {{2, 3, 5, 6}}}, [o](const Values& in) {
                     return Values{MatMul(in[0], in[1], o)};
                   }});
      c.push_back({"InstanceNorm" + after, {{four}}, [o](const Values& in) {
                     return Values{InstanceNorm(in[0], {.combine = o})};
                   }});
      t.Conv<float>("Conv 3x3 bordered" + after, "3x3s1", {2, 2, 4, 7}, 3, conv2d, OpCode::kCpuConv, 1, code);
      t.Conv<float>("Conv DW3x3s2 bordered" + after, "DW3x3s2", {2, 3, 5, 9}, 3, conv2d, OpCode::kCpuConv, 1,
                    code);
      t.Conv<float>("Conv plain 3x2" + after, "3x2s1", {2, 2, 4, 6}, 3, conv2d, OpCode::kCpuConv, 1, code);
      t.Conv<float>("cached Conv 3x3" + after, "3x3s1", {2, 2, 4, 7}, 3, conv2d, std::nullopt, 1, code);
      t.Conv<float>("DeConv 3x3s1" + after, "3x3s1", {2, 2, 3, 5}, 3, ConvKind::kTransposed,
                    OpCode::kCpuDeconv, 0, code);
      t.Conv<float>("Conv3D 3x3x3" + after, "3x3s1", {2, 2, 4, 6, 3}, 2, ConvKind::k3d, OpCode::kCpuConv3d, 1,
                    code);
    }
    c.push_back({"Eltwise3D sum of two, float, with ReLU",
                 {{volume, kFloatVolume}, {volume, kFloatVolume}},
                 [](const Values& in) { return Values{Eltwise(kSum, in, {.activation = kRelu})}; }});
  }

  // Windows, products and norms.
  // Each pooling kernel: the fixed windows, bordered or not, the global ones and the plain routines.
  const struct {
    const char* name;
    PoolingOptions options;
    // Set for a window that is tried on bytes alone; the others get a float row and a byte row
    // through AddBoth.
    bool bytes_only = false;
  } poolings[] = {
      {"max 2x2s2", {}},
      {"max 3x3s2 bordered", {.kernel = 3, .pads = Pads::Around(1)}},
      {"max 3x3s1", {.kernel = 3, .stride = 1}},
      {"max 5x5s1 bordered", {.kernel = 5, .stride = 1, .pads = Pads::Around(2)}},
      {"max global", {.global = true}},
      {"max plain 3x2", {.kernel = {3, 2}, .stride = 1}},
      {"average 2x2s2 bordered", {.method = PoolingMethod::kAverage, .pads = Pads::Around(1)}},
      {"average 3x3s2 bordered", {PoolingMethod::kAverage, 3, 2, Pads::Around(1)}},
      {"average 3x3s1", {.method = PoolingMethod::kAverage, .kernel = 3, .stride = 1}},
      {"average 4x4s4", {.method = PoolingMethod::kAverage, .kernel = 4, .stride = 4}, true},
      {"average 5x4s4", {.method = PoolingMethod::kAverage, .kernel = {5, 4}, .stride = 4}},
      {"average global", {.method = PoolingMethod::kAverage, .global = true}},
      {"average plain 2x3 bordered",
       {.method = PoolingMethod::kAverage, .kernel = {2, 3}, .stride = 1, .pads = Pads::Around(1)}},
  };
  for (const auto& pooling : poolings) {
    const PoolingOptions options = pooling.options;
    // Copies the options, because the closure is called after `poolings` has gone out of scope.
    const auto pool = [options](Value x) { return Pooling(x, options); };
    const std::string name = std::string("Pooling ") + pooling.name;
    if (pooling.bytes_only) {
      c.push_back({name + ", uint8", {{{2, 3, 9, 11}, kBytes}}, [pool](const Values& in) {
                     return Values{pool(in[0])};
                   }});
    } else {
      AddBoth(c, name, {2, 3, 9, 11}, pool);
    }
  }
  for (const TensorFormat format : {kFloatVolume, kByteVolume}) {
    const std::string type = format.type == DataTypeCode::kUint8 ? ", uint8" : ", float";
    for (const PoolingMethod method : {PoolingMethod::kMax, PoolingMethod::kAverage}) {
      c.push_back(
          {std::string("Pooling3D ") + (method == PoolingMethod::kMax ? "max" : "average") + type,
           {{volume, format}},
           [method](const Values& in) {
             return Values{Pooling3d(in[0], {.method = method, .kernel = {2, 2, 1}, .stride = {1, 2, 1}})};
           }});
    }
  }
  c.push_back({"Unpooling", {{{2, 3, 4, 6}}}, [](const Values& in) {
                 const Value maxima = Pooling(in[0], {.with_mask = true});
                 return Values{Unpooling(maxima, maxima.output(1), {4, 6})};
               }});
  // The mask, and Unpooling reading it where the planes' rows are padded: a chain, run as a whole.
  c.push_back({"Pooling max 2x2s2 with its mask", {{{2, 3, 4, 10}}}, [](const Values& in) {
                 // The maxima and the mask are both outputs, so the numbers in the mask are
                 // themselves compared between layouts.
                 const Value maxima = Pooling(in[0], {.with_mask = true});
                 return Values{maxima, maxima.output(1)};
               }});
  {
    // The closure and the case have to share this one object: RunWritten stores the word through
    // the case, and Inner reads it through the closure.
    const Between between = std::make_shared<std::optional<Dims>>();
    c.push_back({"Pooling with its mask into Unpooling",
                 {{{2, 3, 4, 10}}},
                 [between](const Values& in) {
                   // Maxima and mask both pass through Inner, so Unpooling reads two inputs that
                   // carry the same word.
                   const Value maxima = Inner(Pooling(in[0], {.with_mask = true}), between);
                   return Values{Unpooling(maxima, Inner(maxima.output(1), between), {4, 10})};
                 },
                 {},
                 Road::kWholeNetwork,
                 Needs::kAny,
                 between});
  }
  c.push_back({"InnerProduct", {{four}}, [](const Values& in) {
                 Random random(3);
                 return Values{InnerProduct(in[0], SmallInts(random, {4, 3, 4, 5}).AsConstant(), {1, 2, 3, 4},
                                            {.out = {.c = 4}})};
               }});
  c.push_back({"MatMul", {{{2, 3, 4, 5}}, {{2, 3, 5, 6}}}, [](const Values& in) {
                 return Values{MatMul(in[0], in[1])};
               }});
  AddBoth(c, "Softmax of channels", four, [](Value x) { return Softmax(x); });
  AddBoth(c, "Softmax of rows", four, [](Value x) { return Softmax(x, kAxisW); });
  AddBoth(c, "InstanceNorm", four, [](Value x) { return InstanceNorm(x); });
  AddBoth(c, "Normalize", four, [](Value x) { return Normalize(x, {1, 2, 3}, {0.5f, 2, 1}); });
  c.push_back({"NormalizeNN", {{four}}, [](const Values& in) { return Values{NormalizeNn(in[0], 1e-6f)}; }});
  c.push_back(
      {"MaxSelectNorm", {{four}}, [](const Values& in) { return Values{MaxSelectNorm(in[0], 0, 0.2f)}; }});
  // Each reduction the operator knows: of the channels and of the planes, by every method each takes. Means
  // of three channels are taken of sums that the reciprocal of 3 and the quotient by 3 round apart.
  const struct {
    const char* name;
    ReducedAxes axes;
    ReductionMethod method;
    TensorFormat format = kFloats;
    // Only the mean of channels brings its own data; without it DataFor draws the values.
    std::optional<Dense<double>> data = {};
  } reductions[] = {
      {"mean of channels", ReducedAxes::kChannels, ReductionMethod::kMean, kFloats,
       SumsApartFromThirds(four)},
      {"sum of channels", ReducedAxes::kChannels, ReductionMethod::kSum},
      {"max of channels", ReducedAxes::kChannels, ReductionMethod::kMax},
      {"mean of planes", ReducedAxes::kPlanes, ReductionMethod::kMean},
      {"sum of planes", ReducedAxes::kPlanes, ReductionMethod::kSum},
      {"mean of planes, uint8", ReducedAxes::kPlanes, ReductionMethod::kMean, kBytes},
  };
  for (const auto& r : reductions) {
    c.push_back({std::string("Reduction ") + r.name, {{four, r.format, r.data}}, [r](const Values& in) {
                   return Values{Reduction(in[0], r.method, r.axes)};
                 }});
  }
  c.push_back(
      {"PriorBox", {{{1, 1, 2, 3}}, {{1, 1, 32, 48}}}, [](const Values& in) {
         return Values{PriorBox(in[0], in[1], {.min_sizes = {8}, .variances = {0.1f, 0.1f, 0.2f, 0.2f}})};
       }});
  // Four boxes and two classes: 4 * 4 offsets, 4 * 2 scores, and four boxes followed by their
  // variances. Scores and boxes are fixed, with class 1 at 0.5, 0.7, 0.6 and 0.8, while the
  // offsets are drawn.
  c.push_back(
      {"DetectionOutput",
       {{{1, 16, 1, 1}},
        {{1, 8, 1, 1}, kFloats, Dense<double>({1, 8, 1, 1}, {0, 0.5, 0, 0.7, 0, 0.6, 0, 0.8})},
        {{1, 2, 1, 16}, kFloats, Dense<double>({1, 2, 1, 16}, {0.1, 0.1, 0.3, 0.3, 0.5, 0.1, 0.7, 0.3,
                                                               0.1, 0.5, 0.7, 0.7, 0.5, 0.5, 0.9, 0.9,
                                                               0.1, 0.1, 0.2, 0.2, 0.1, 0.1, 0.2, 0.2,
                                                               0.1, 0.1, 0.2, 0.2, 0.1, 0.1, 0.2, 0.2})}},
       [](const Values& in) { return Values{DetectionOutput(in[0], in[1], in[2], {.keep_top_k = 4})}; }});

  // Chains whose inner tensors alone take the word: an activated sum normalised, a volume summed and pooled,
  // bytes pooled and added to themselves.
  {
    const Between between = std::make_shared<std::optional<Dims>>();
    c.push_back({"Eltwise sum with PReLU into InstanceNorm",
                 {{four}, {four}},
                 [between](const Values& in) {
                   const CombineOptions prelu = {.activation = FusedActivation::kPrelu,
                                                 .slopes = PerChannel(std::vector<float>{0.5f, -1, 2})};
                   return Values{InstanceNorm(Inner(Eltwise(kSum, in, prelu), between))};
                 },
                 {},
                 Road::kWholeNetwork,
                 Needs::kAny,
                 between});
  }
  {
    const Between between = std::make_shared<std::optional<Dims>>();
    c.push_back({"Eltwise3D sum with ReLU into Pooling3D",
                 {{volume, kFloatVolume}, {volume, kFloatVolume}},
                 [between](const Values& in) {
                   const Value sum =
                       Inner(Eltwise(kSum, in, {.activation = FusedActivation::kRelu}), between);
                   return Values{Pooling3d(sum, {.kernel = {2, 2, 1}, .stride = {1, 2, 1}})};
                 },
                 {},
                 Road::kWholeNetwork,
                 Needs::kAny,
                 between});
  }
  {
    const Between between = std::make_shared<std::optional<Dims>>();
    c.push_back({"uint8 Pooling into Eltwise sum",
                 {{{2, 3, 9, 11}, kBytes}},
                 [between](const Values& in) {
                   const Value pooled =
                       Inner(Pooling(in[0], {.kernel = 3, .pads = Pads::Around(1)}), between);
                   // The same padded tensor is read as both inputs.
                   return Values{Eltwise(kSum, {pooled, pooled})};
                 },
                 {},
                 Road::kWholeNetwork,
                 Needs::kAny,
                 between});
  }

  // Numbers and images.
  c.push_back({"Dequantize", {{four, kBytes}}, [](const Values& in) { return Values{Dequantize(in[0])}; }});
  // Takes rows 2 to 4 and columns 1 to 5 of planes of 6 x 9, so the crop starts inside a row and
  // ends before the plane does.
  c.push_back({"Crop", {{{2, 3, 6, 9}, kBytes}}, [](const Values& in) {
                 return Values{Crop(in[0], {.left = 1, .top = 2, .height = 3, .width = 5})};
               }});
  c.push_back({"Crop_Resize", {{{2, 3, 6, 9}, kBytes}}, [](const Values& in) {
                 return Values{CropResize(in[0], {.window = {1, 1, 4, 6}, .out_h = 5, .out_w = 7})};
               }});
  // YUV images as planes of their own: Y, then chroma. A YUYV image is one plane of 2 W bytes.
  const int h = 6, w = 10;
  const auto plane = [](int rows, int columns, LayoutCode layout) {
    return Input{{2, 1, rows, columns}, {DataTypeCode::kUint8, layout, {}}};
  };
  // The order of the planes is part of each form: I420 and YV12 differ only in whether U or V
  // comes first.
  const std::pair<const char*, std::vector<Input>> images[] = {
      {"NV21", {plane(h, w, LayoutCode::kYPlane), plane(h / 2, w, LayoutCode::kVuPlane)}},
      {"I420",
       {plane(h, w, LayoutCode::kYPlane), plane(h / 2, w / 2, LayoutCode::kUPlane),
        plane(h / 2, w / 2, LayoutCode::kVPlane)}},
      {"YV12",
       {plane(h, w, LayoutCode::kYPlane), plane(h / 2, w / 2, LayoutCode::kVPlane),
        plane(h / 2, w / 2, LayoutCode::kUPlane)}},
      {"YUV422P",
       {plane(h, w, LayoutCode::kYPlane), plane(h / 2, w, LayoutCode::kUPlane),
        plane(h / 2, w, LayoutCode::kVPlane)}},
      {"YUYV", {plane(h, 2 * w, LayoutCode::kYuyv)}},
  };
  using enum LayerCode;
  // Row i belongs to images[i], so both lists have to keep the same order and length. Each row
  // names the plain conversion, the one that crops and resizes, and the one that also turns the
  // image.
  const std::array<LayerCode, 3> converters[] = {
      {kNv21ToRgb, kCropNv21ToRgbResize, kCropNv21ToRgbRotateResize},
      {kI420ToRgb, kCropI420ToRgbResize, kCropI420ToRgbRotateResize},
      {kYv12ToRgb, kCropYv12ToRgbResize, kCropYv12ToRgbRotateResize},
      {kYuv422pToRgb, kCropYuv422pToRgbResize, kCropYuv422pToRgbRotateResize},
      {kYuyvToRgb, kCropYuyvToRgbResize, kCropYuyvToRgbRotateResize},
  };
  const ResizeOptions resize = {.window = {1, 1, 4, 6}, .out_h = 5, .out_w = 7};
  const RotateOptions rotate = {4, 6, 33, 5, 3, 3, 2, 1.3f, 5, 7};
  for (size_t i = 0; i < std::size(images); ++i) {
    const auto& [form, inputs] = images[i];
    const std::array<LayerCode, 3> codes = converters[i];
    c.push_back({std::string(form) + " to RGB", inputs,
                 [codes](const Values& in) { return Values{YuvToRgb(codes[0], in)}; }});
    c.push_back(
        {std::string(form) + " cropped to RGB and resized", inputs,
         [codes, resize](const Values& in) { return Values{CropToRgbResize(codes[1], in, resize)}; }});
    c.push_back(
        {std::string(form) + " cropped to RGB, turned and resized", inputs,
         [codes, rotate](const Values& in) { return Values{CropRotateResize(codes[2], in, rotate)}; }});
  }
  const std::pair<LayerCode, std::vector<Input>> to_gray[] = {
      {kCropRgbToGrayRotateResize, {{{2, 3, h, w}, kBytes}}},
      {kCropYuyvToGrayRotateResize, {plane(h, 2 * w, LayoutCode::kYuyv)}},
      {kCropYPlaneToGrayRotateResize, {plane(h, w, LayoutCode::kYPlane)}},
      {kCropRotateResize, {{{2, 3, h, w}, kBytes}}},
  };
  for (const auto& [code, inputs] : to_gray) {
    c.push_back({"turned and resized, layer " + std::to_string(static_cast<int>(code)), inputs,
                 [code, rotate](const Values& in) { return Values{CropRotateResize(code, in, rotate)}; }});
  }
  const std::pair<LayerCode, LayoutCode> packers[] = {{kRgbToNv21, LayoutCode::kNv21},
                                                      {kRgbToI420, LayoutCode::kI420},
                                                      {kRgbToYv12, LayoutCode::kYv12},
                                                      {kRgbToYuv422p, LayoutCode::kYuv422p},
                                                      {kRgbToYuyv, LayoutCode::kYuyv}};
  for (const auto& [code, layout] : packers) {
    // The result is one packed image in the given layout, read as an output of the whole network.
    c.push_back({"RGB to YUV, layer " + std::to_string(static_cast<int>(code)),
                 {{{2, 3, h, w}, kBytes}},
                 [code, layout](const Values& in) { return Values{RgbToYuv(code, in[0], layout)}; },
                 {},
                 Road::kWholeNetwork});
  }
  // The outputs are the inputs themselves, so there is no layer to run alone, and what is tested
  // is how values get into and out of padded tensors.
  for (const TensorFormat format : {kFloats, kBytes, kFloatVolume}) {
    c.push_back({"Input and Output",
                 {{format.layout == LayoutCode::kNcdhw ? volume : four, format}},
                 [](const Values& in) { return in; },
                 {},
                 Road::kWholeNetwork});
  }
  return t;
}

// Runs each case once without padding and then with each word in each placement: 5 * 4 = 20 runs,
// or 25 for a chain. The table has to live through all of them, as the convolution cases point
// into it.
TEST(AlignmentWords, GiveEveryCpuOperatorTheSameValues) {
  const Table table = MakeTable();
  for (const Case& c : table.cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same seed, so its data does not depend on the cases before it. The
    // data is drawn once and shared by all runs, which is what makes their outputs comparable.
    Random random(11);
    std::vector<Dense<double>> data;
    for (const Input& input : c.inputs) data.push_back(DataFor(input, random));
    const Outcome plain = RunCase(c, data, std::nullopt);
    EXPECT_EQ(plain.status, KivoStatus::kOk);
    // Without a good run in the writer's own layout there is nothing to compare the padded runs
    // with.
    if (Failed(plain.status)) continue;
    const std::vector<Dense<double>> expected = c.expected ? c.expected(data) : plain.outputs;
    for (const Word& word : kWords) {
      for (const Placement& placement : kPlacements) {
        if (placement.side == Side::kBetween && !c.between) continue;
        SCOPED_TRACE(std::string(word.name) + " " + placement.name);
        const Outcome aligned = RunCase(c, data, Padding{word, placement.side});
        // Where the needs are not met, the network has to be refused by the writer, at loading or
        // when it runs. A success would mean that the operator accepted pitches it does not serve.
        if (!aligned.layouts_served) {
          EXPECT_TRUE(!aligned.written || Failed(aligned.status)) << "a layout that the layer does not serve";
          continue;
        }
        EXPECT_EQ(aligned.status, KivoStatus::kOk);
        // A run that failed may have brought back no outputs, and the loop below indexes them by
        // the expected ones.
        if (aligned.outputs.size() != expected.size()) continue;
        for (size_t i = 0; i < expected.size(); ++i)
          EXPECT_EQ(Difference(aligned.outputs[i], expected[i]), "");
      }
    }
  }
}

}  // namespace
}  // namespace zeltora::test
