# Embeds the version fields into an executable, in an ELF section named
# ".zur_version" that platform/version_resource reads back from the file
# without running the program. One version source: the project() version.
set(ZUR_COMPANY_NAME "ZURBEX" CACHE STRING "CompanyName of the version fields")
set(ZUR_PRODUCT_NAME "ZURBEX" CACHE STRING "ProductName of the version fields")
set(ZUR_COPYRIGHT "Copyright (C) ZURBEX" CACHE STRING "LegalCopyright of the version fields")

function(zur_embed_version target description)
  set(ZUR_VI_DESCRIPTION "${description}")
  set(ZUR_VI_INTERNAL "${target}")
  if(WIN32)
    set(ZUR_VI_ORIGINAL "${target}.exe")
  else()
    set(ZUR_VI_ORIGINAL "${target}")
  endif()
  set(out ${CMAKE_BINARY_DIR}/version/${target}_version.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_resource.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
