# Runs the example under the simulated pad and checks what it wrote: each file is there and is
# what its name says (the PNG signature, an SVG document, a whole PDF). Where xmllint and qpdf
# are at hand they check the SVG and the PDF through and through.
#   cmake -DRUNNER=... -DDEMO=... -DOUT=... [-DXMLLINT=...] [-DQPDF=...] -P check_demo.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${RUNNER}" "${DEMO}" "${OUT}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 50)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example ended with ${rc}")
endif()
# The built-in signature: three strokes of 121 samples and a pen lift each, all of them drawn.
if(NOT out MATCHES "^pad started[^\n]*\n366 samples drawn")
  message(FATAL_ERROR "the example did not draw the whole signature")
endif()

function(expect_start name hex)
  set(path "${OUT}/${name}")
  if(NOT out MATCHES "wrote ${path}\n")
    message(FATAL_ERROR "the example did not say it wrote ${path}")
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  file(READ "${path}" head LIMIT ${bytes} HEX)
  if(NOT head STREQUAL hex)
    message(FATAL_ERROR "${path} begins with ${head}, not ${hex}")
  endif()
endfunction()

expect_start(signature.png 89504e470d0a1a0a)  # the PNG file signature
expect_start(signature.pdf 255044462d)        # "%PDF-"
file(READ "${OUT}/signature.svg" svg)
if(NOT svg MATCHES "<svg[^>]*>.*<path.*</svg>")
  message(FATAL_ERROR "signature.svg holds no SVG document with paths")
endif()
file(READ "${OUT}/signature.pdf" pdf)
if(NOT pdf MATCHES "%%EOF[\r\n]*$")
  message(FATAL_ERROR "signature.pdf does not end as a PDF file ends")
endif()

if(XMLLINT)
  execute_process(COMMAND "${XMLLINT}" --noout "${OUT}/signature.svg" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xmllint rejects signature.svg")
  endif()
endif()
if(QPDF)
  execute_process(COMMAND "${QPDF}" --check "${OUT}/signature.pdf" RESULT_VARIABLE rc
                  OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qpdf --check rejects signature.pdf")
  endif()
endif()
