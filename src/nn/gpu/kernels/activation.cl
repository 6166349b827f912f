// Functions of single elements. Input and output have the same shape, so a texel keeps its place.

#define READ Texel(in, get_global_id(0), get_global_id(1), get_global_id(2))
#define WRITE(value) StoreTexel(out, get_global_id(0), get_global_id(1), get_global_id(2), value)

#if defined(FUNCTION)

INLINE float4 Identity(float4 x) { return x; }
INLINE float4 Sigmoid(float4 x) { return 1.0f / (1.0f + exp(-x)); }
INLINE float4 HardSwish(float4 x) { return x <= -3.0f ? 0.0f : x >= 3.0f ? x : x * (x + 3.0f) / 6.0f; }
// In the form that does not overflow.
INLINE float4 SoftPlus(float4 x) { return fmax(x, 0.0f) + log1p(exp(-fabs(x))); }

KERNEL(TensorIn in, TensorOut out, int4 pitches) { WRITE(FUNCTION(READ)); }

#elif defined(ELU)

KERNEL(TensorIn in, TensorOut out, float alpha, int4 pitches) {
  const float4 x = READ;
  WRITE(x >= 0.0f ? x : alpha * expm1(x));
}

#elif defined(MATH_FUNCTION)

enum { kAbs, kExp, kLog, kSqrt, kNegate, kPower };

typedef struct {
  Pitches in, out;
  int function;
  int unused[3];
} Shape;

INLINE float4 Apply(int function, float4 x, float exponent) {
  switch (function) {
    case kAbs: return fabs(x);
    case kExp: return exp(x);
    case kLog: return log(x);
    case kSqrt: return sqrt(x);
    case kNegate: return -x;
    case kPower: return pow(x, (float4)exponent);
    default: return x;
  }
}

KERNEL(TensorIn in, TensorOut out, float exponent, Shape shape) {
  WRITE(Apply(shape.function, READ, exponent));
}

#elif defined(RELU)

typedef struct {
  Pitches in;
  int d, c;
  Pitches out;
  int slope_row, slope_stride;
} Shape;

KERNEL(TensorIn in, TensorOut out, BufferIn slopes, float bound, Shape shape) {
  const int c = PlaneOf(get_global_id(2), shape.c, shape.d).c;
  WRITE(Rectify(READ, bound, ChannelValue(slopes, c, shape.slope_stride)));
}

#elif defined(CLAMP)

typedef struct {
  Pitches in;
  int d, c;
  Pitches out;
  int upper_stride, lower_stride;
} Shape;

KERNEL(TensorIn in, TensorOut out, BufferIn upper, BufferIn lower, Shape shape) {
  const int c = PlaneOf(get_global_id(2), shape.c, shape.d).c;
  WRITE(fmin(fmax(READ, ChannelValue(lower, c, shape.lower_stride)),
             ChannelValue(upper, c, shape.upper_stride)));
}

#endif
