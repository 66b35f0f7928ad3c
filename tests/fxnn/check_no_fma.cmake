# Fails if the engine libraries hold a single-precision fused multiply-add or multiply-subtract
# instruction (x86: vfmadd/vfmsub/vfnmadd/vfnmsub; Arm: fmla/fmls/fmadd/fmsub/fnmadd/fnmsub): every
# product of tensor values must be rounded before it is added, on every path. Reads `objdump -d`
# of the static libraries; it also demands that multiplications were seen, so that it cannot pass
# on an empty listing.
cmake_policy(VERSION 3.24)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARIES} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARIES}")
endif()
# Single precision only (the engine's tensors): x86 ...ps/...ss forms, Arm .4s/.2s vectors or s
# registers. Double-precision helpers that round to float at the end are not tensor arithmetic.
string(REGEX MATCHALL
       "\t(vfn?m(add|sub)[0-9]*(ps|ss)[ \t]|fml[as]\t[^\n]*\\.[24]s|fn?m(add|sub)\ts[0-9]+,)[^\n]*"
       fused "${out}")
list(LENGTH fused nfused)
string(REGEX MATCHALL "\t(v?mulps|fmul)[ \t]" muls "${out}")
list(LENGTH muls nmuls)
if(nmuls EQUAL 0)
  message(FATAL_ERROR "no multiplication found in the listing of ${LIBRARIES}")
endif()
if(nfused GREATER 0)
  list(SUBLIST fused 0 5 first)
  message(FATAL_ERROR "${nfused} fused multiply-add instructions, e.g. ${first}")
endif()
message(STATUS "${nmuls} multiplications, none fused")
