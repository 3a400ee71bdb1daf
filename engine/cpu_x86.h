// What the x86 CPU offers and the system saves across a context switch. Compiled for the
// baseline instruction set, so that asking never runs an instruction the CPU may lack.
#ifndef EOLMORPH_ENGINE_CPU_X86_H_
#define EOLMORPH_ENGINE_CPU_X86_H_

int cpuHasSse2();
int cpuHasSsse3();
/// AVX2, BMI1, BMI2 and POPCNT, with the YMM state saved by the system.
int cpuHasAvx2();
/// AVX-512 BW and VBMI2 with BMI2, with the ZMM and opmask state saved by the system.
int cpuHasAvx512Vbmi2();

#endif  // EOLMORPH_ENGINE_CPU_X86_H_
