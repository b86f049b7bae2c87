# Fails when a library's thread-local block outgrows the static reserve the
# loader keeps for libraries loaded later (glibc's optional static TLS
# surplus, 512 bytes unless tuned). Past it the block is placed dynamically
# and every thread-local access through a descriptor calls into the loader.
# Keep large per-thread state on the heap behind one thread-local pointer.
set(bound 512)
execute_process(COMMAND ${READELF} -lW ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(listing MATCHES "\n *TLS +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x([0-9a-f]+) +[RWE ]+ +0x([0-9a-f]+)")
  math(EXPR size "0x${CMAKE_MATCH_1}")
  math(EXPR align "0x${CMAKE_MATCH_2}")
  # The loader may pad the block to its alignment.
  math(EXPR needed "${size} + ${align} - 1")
  if(needed GREATER bound)
    message(FATAL_ERROR "${LIBRARY}: thread-local block of ${size} bytes (alignment ${align}) exceeds ${bound}")
  endif()
endif()
