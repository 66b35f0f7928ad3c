# Fails if the engine libraries hold a fused multiply-add or multiply-subtract instruction (x86:
# vfmadd/vfmsub/vfnmadd/vfnmsub; Arm: fmla/fmls/fmadd/fmsub/fnmadd/fnmsub): every product must be
# rounded before it is added, on every path. Reads `objdump -d` of the static libraries; the check
# also demands that multiplications were seen, so that it cannot pass on an empty listing.
cmake_policy(VERSION 3.24)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIBRARIES} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARIES}")
endif()
string(REGEX MATCHALL "\t(v?fn?m(add|sub)[0-9a-z]*|fml[as])[ \t][^\n]*" fused "${out}")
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
