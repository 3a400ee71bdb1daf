// The SSE2 kernel: 16-byte vectors for VectorOps, with the store step that mends a block in
// place (block_mend.h), for x86 CPUs without SSSE3's byte shuffle.
#include "engine/cpu_x86.h"
#include "engine/vector_ops.h"
#include "engine/vectors_sse2.h"

namespace {

using Sse2Ops = VectorOps<Sse2>;

}  // namespace

extern const Kernel kSse2Kernel;
const Kernel kSse2Kernel = {"sse2",
                            cpuHasSse2,
                            Sse2Ops::scan,
                            convertWith<Sse2Ops>,
                            Sse2Ops::count,
                            UnitKernel<Sse2Ops>::scan,
                            UnitKernel<Sse2Ops>::convert,
                            UnitKernel<Sse2Ops>::count};
