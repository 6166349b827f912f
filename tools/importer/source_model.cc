/*
 * Turns the bytes of a .tflite file into a SourceModel, refusing whatever the importer could not
 * reproduce. Parser goes through the first graph's operators in order: a dequantize step only
 * stores its decoded constant under its output tensor's number, and any other operator becomes a
 * SourceOp that picks its weights and bias from that store. A constant must therefore be
 * dequantized before the operator that uses it. Shapes and options are checked on the way and then
 * dropped, so later code relies on these checks.
 */
#include "importer/source_model.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>

#include "base/float16.h"

namespace zeltora::importer {
namespace {

// The fields of the format's tables, as far as they are read.
struct ModelField {
  // Plain enums inside a struct keep the names apart, yet convert to the integer index that the
  // table's accessors take.
  enum { kOperatorCodes = 1, kGraphs = 2, kBuffers = 4 };
};
struct OperatorCodeField {
  enum { kBuiltin = 0, kCustomName = 1 };
};
struct GraphField {
  enum { kTensors = 0, kInputs = 1, kOperators = 3 };
};
struct TensorField {
  enum { kShape = 0, kType = 1, kBuffer = 2 };
};
struct BufferField {
  enum { kData = 0 };
};
struct OperatorField {
  enum { kCode = 0, kInputs = 1, kOutputs = 2, kOptions = 4 };
};
struct ConvField {
  // The two kinds of convolution table share the first fields but keep their activation at
  // different indices, hence the two names.
  enum { kPadding = 0, kStride = 1, kActivation = 3, kDepthwiseActivation = 4 };
};
struct ResizeField {
  enum { kHalfPixelCenters = 3 };
};

constexpr int8_t kFloat16Type = 1;
constexpr int8_t kSamePadding = 0;
constexpr int8_t kNoActivation = 0;
constexpr int8_t kDequantizeCode = 6;
constexpr std::string_view kDeconvName = "Convolution2DTransposeBias";

struct KnownOperator {
  int8_t code;
  SourceOpKind kind;
  size_t activations;  // its first inputs; constants follow them
};

// A code that is not listed is refused by ParseOperator. Deconvolution is a custom operator, so
// its code alone does not settle what it is and its name is compared too.
constexpr KnownOperator kKnownOperators[] = {
    {0, SourceOpKind::kAdd, 2},      {1, SourceOpKind::kGlobalAverage, 1},
    {3, SourceOpKind::kConv, 1},     {4, SourceOpKind::kDepthwiseConv, 1},
    {14, SourceOpKind::kSigmoid, 1}, {18, SourceOpKind::kMultiply, 2},
    {19, SourceOpKind::kRelu, 1},    {23, SourceOpKind::kDoubleSize, 1},
    {32, SourceOpKind::kDeconv, 1},  {117, SourceOpKind::kHardSwish, 1},
};

// Returns a copy, as callers pass temporary lists. The 64-bit index holds both signed tensor
// numbers and unsigned table indices unchanged, so -1 and 4294967295 are each refused instead of
// wrapping.
template <class T>
T At(const std::vector<T>& list, int64_t index) {
  Expect(index >= 0 && static_cast<size_t>(index) < list.size(), "an index is out of range");
  return list[index];
}

using Shape = std::array<int32_t, 4>;  // batch, rows, columns, channels

class Parser {
 public:
  explicit Parser(FlatTable root)
      : graph_(At(root.Tables(ModelField::kGraphs), 0)),
        codes_(root.Tables(ModelField::kOperatorCodes)),
        buffers_(root.Tables(ModelField::kBuffers)),
        tensors_(graph_.Tables(GraphField::kTensors)) {}

  SourceModel Parse() {
    // One input is kept; its number is what later marks the operators that read the image.
    SourceModel model = {At(graph_.Vector<int32_t>(GraphField::kInputs), 0)};
    for (const FlatTable& op : graph_.Tables(GraphField::kOperators)) {
      const FlatTable code = At(codes_, op.Scalar<uint32_t>(OperatorField::kCode));
      if (code.Scalar<int8_t>(OperatorCodeField::kBuiltin) == kDequantizeCode) {
        Dequantize(op);
      } else {
        model.ops.push_back(ParseOperator(op, code));
      }
    }
    // More than one operator is required so that, with the sigmoid gone, there is still a last one
    // to give the logit.
    Expect(model.ops.size() > 1 && model.ops.back().kind == SourceOpKind::kSigmoid,
           "the last operator is no sigmoid");
    model.ops.pop_back();
    return model;
  }

 private:
  static int32_t InputOf(const FlatTable& op, int index) {
    return At(op.Vector<int32_t>(OperatorField::kInputs), index);
  }
  static int32_t OutputOf(const FlatTable& op) { return At(op.Vector<int32_t>(OperatorField::kOutputs), 0); }

  Shape ShapeOf(int32_t tensor) const {
    const std::vector<int32_t> dims = At(tensors_, tensor).Vector<int32_t>(TensorField::kShape);
    // Below 2^15 each, four dims multiply to less than 2^60, so the element count in ReadConstants
    // cannot overflow 64 bits.
    const auto plausible = [](int32_t dim) { return dim >= 1 && dim < 1 << 15; };
    Expect(dims.size() == 4 && std::ranges::all_of(dims, plausible), "a tensor has no usable shape");
    return {dims[0], dims[1], dims[2], dims[3]};
  }

  // Every constant is stored in half precision and reaches its operator through one of these.
  void Dequantize(const FlatTable& op) {
    const FlatTable tensor = At(tensors_, InputOf(op, 0));
    Expect(tensor.Scalar<int8_t>(TensorField::kType) == kFloat16Type, "a constant is not in half precision");
    const auto bytes =
        At(buffers_, tensor.Scalar<uint32_t>(TensorField::kBuffer)).Vector<uint8_t>(BufferField::kData);
    // Keyed by the output, because that is the tensor number the convolution names as its weights
    // or bias.
    std::vector<float>& values = constants_[OutputOf(op)];
    // Two bytes make a value, the low one first: 0x00, 0x3C is 0x3C00, which is 1.0. Comparing i +
    // 1 with the size also copes with an empty buffer, where size - 1 would wrap.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      values.push_back(HalfToFloat(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8)));
  }

  SourceOp ParseOperator(const FlatTable& op, const FlatTable& code) {
    const auto known = std::ranges::find(kKnownOperators, code.Scalar<int8_t>(OperatorCodeField::kBuiltin),
                                         &KnownOperator::code);
    Expect(known != std::end(kKnownOperators), "an operator is not supported");
    SourceOp parsed = {known->kind, {}, OutputOf(op)};
    // Weights and biases are left out of the inputs, so whoever counts the readers of a tensor or
    // looks up its value sees activations alone.
    for (size_t i = 0; i < known->activations; ++i) parsed.inputs.push_back(InputOf(op, static_cast<int>(i)));
    const Shape in = ShapeOf(parsed.inputs[0]);
    const Shape out = ShapeOf(parsed.output);

    switch (parsed.kind) {
      case SourceOpKind::kConv:
      case SourceOpKind::kDepthwiseConv:
        parsed.stride = op.Table(OperatorField::kOptions).Scalar<int32_t>(ConvField::kStride);
        ReadConstants(op, in, out, parsed);
        // Comes after the stride and the weights have been read, since it looks at both in the
        // parsed operator.
        CheckConvOptions(op.Table(OperatorField::kOptions), parsed);
        break;
      case SourceOpKind::kDeconv:
        // The custom operator's options are not read. That it has stride 2 is inferred below from
        // its 2 x 2 window and an output twice the size of its input.
        parsed.stride = 2;
        ReadConstants(op, in, out, parsed);
        Expect(std::ranges::equal(code.Vector<char>(OperatorCodeField::kCustomName), kDeconvName) &&
                   Doubles(in, out) && parsed.weights.rows == 2 && parsed.weights.columns == 2,
               "a custom operator is not supported");
        break;
      case SourceOpKind::kGlobalAverage:
        Expect(out == Shape{1, 1, 1, in[3]}, "an average does not cover its whole plane");
        break;
      case SourceOpKind::kDoubleSize:
        Expect(Doubles(in, out) &&
                   op.Table(OperatorField::kOptions).Scalar<uint8_t>(ResizeField::kHalfPixelCenters),
               "a resize does not double between pixel centres");
        break;
      default:
        // The comparison is with the first input, so if a sum or product has a smaller operand,
        // that has to be the second one.
        Expect(out == in, "an element-wise operator changes the shape");
    }
    return parsed;
  }

  // Compares rows and columns only, for example 40 x 40 with 80 x 80; batch and channels are not
  // looked at.
  static bool Doubles(const Shape& in, const Shape& out) {
    return out[1] == 2 * in[1] && out[2] == 2 * in[2];
  }

  void ReadConstants(const FlatTable& op, const Shape& in, const Shape& out, SourceOp& parsed) {
    const auto [filters, rows, columns, channels] = ShapeOf(InputOf(op, 1));
    // Looking up a constant that was never dequantized yields an empty list, which the length
    // check below refuses. The values are copied, so several operators can share one constant.
    parsed.weights = {filters, rows, columns, channels, constants_[InputOf(op, 1)]};
    parsed.bias = constants_[InputOf(op, 2)];
    const bool depthwise = parsed.kind == SourceOpKind::kDepthwiseConv;
    // An ordinary 3 x 3 convolution from 16 to 24 channels needs 24 * 3 * 3 * 16 = 3456 weights
    // and 24 biases. A depthwise one over 16 channels needs 1 * 3 * 3 * 16 = 144 and 16.
    Expect(std::ssize(parsed.weights.values) == int64_t{filters} * rows * columns * channels &&
               channels == in[3] && (depthwise ? filters == 1 && channels == out[3] : filters == out[3]) &&
               std::ssize(parsed.bias) == out[3],
           "weights do not suit their convolution");
  }

  static void CheckConvOptions(const FlatTable& options, const SourceOp& conv) {
    const bool pointwise = conv.weights.rows == 1 && conv.weights.columns == 1;
    const int activation =
        conv.kind == SourceOpKind::kConv ? ConvField::kActivation : ConvField::kDepthwiseActivation;
    // A 1 x 1 window reaches past no edge, so its padding mode makes no difference. A built-in
    // activation is refused because SourceOp has no field for it and it would be lost.
    Expect(conv.stride >= 1 && (pointwise || options.Scalar<int8_t>(ConvField::kPadding) == kSamePadding) &&
               options.Scalar<int8_t>(activation) == kNoActivation,
           "a convolution's options are not supported");
  }

  // Declared before tensors_, which the constructor reads out of it; members are initialised in
  // this order.
  FlatTable graph_;
  std::vector<FlatTable> codes_;
  std::vector<FlatTable> buffers_;
  std::vector<FlatTable> tensors_;
  std::map<int32_t, std::vector<float>> constants_;
};

}  // namespace

// The result owns its numbers, so the file's bytes may be released afterwards.
SourceModel ParseSourceModel(std::span<const std::byte> file) {
  return Parser(FlatTable::Root(file)).Parse();
}

std::vector<std::byte> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ImportError("cannot open " + path);
  // A stream buffer iterator takes every character as it is, where a formatted one would skip the
  // bytes that look like white space.
  const std::vector<char> characters(std::istreambuf_iterator<char>(file), {});
  const std::span<const std::byte> bytes = std::as_bytes(std::span(characters));
  return {bytes.begin(), bytes.end()};
}

}  // namespace zeltora::importer
