// The kernel table of one instruction-set path: included once by each path's translation unit,
// inside an anonymous namespace, after the path's vector record `Isa` (see kernels_common.inl) and
// its vector sigmoid `kSigmoid`.

#include "fxnn/kernels/kernels_common.inl"
#include "fxnn/kernels/conv_kernels.inl"
#include "fxnn/kernels/dwconv_kernels.inl"
#include "fxnn/kernels/tconv_kernels.inl"
#include "fxnn/kernels/eltwise_kernels.inl"

// kSigmoid: defined by the path's translation unit before this file (null when it has none).
constexpr KernelTable kTable = {
    ConvEntry,          DwConvEntry,         UnaryEntry, AddMulEntry,      PoolEntry,
    GlobalAvgPoolEntry, TConvNoOverlapEntry, kSigmoid,   BilinearRowEntry, MulAddEntry,
};
