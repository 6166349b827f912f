// Moves a caller's bytes between a buffer and a tensor, without scaling. Rows of the buffer are whole texels.

typedef struct {
  Pitches in, out;
} Shape;

INLINE int Offset(Pitches pitches) {
  return get_global_id(2) * pitches.plane + get_global_id(1) * pitches.row + 4 * get_global_id(0);
}

#ifdef WIDEN

KERNEL(__global const uchar* in, TensorOut out, Shape shape) {
  const float4 values = convert_float4(vload4(0, in + Offset(shape.in)));
  StoreTexel(out, get_global_id(0), get_global_id(1), get_global_id(2), values);
}

#else

KERNEL(TensorIn in, __global uchar* out, Shape shape) {
  const float4 values = Texel(in, get_global_id(0), get_global_id(1), get_global_id(2));
  vstore4(convert_uchar4_sat_rte(values), 0, out + Offset(shape.out));
}

#endif
