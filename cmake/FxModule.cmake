# fx_add_module(NAME SOURCES...): one loadable FFGL plug-in module that exports exactly plugMain
# and SetLogCallback. Linux: NAME.so for dlopen; macOS: NAME.bundle with Contents/Info.plist and
# Contents/MacOS/NAME; Windows: NAME.dll with the static C runtime and undecorated exports.
# `cmake --install build --prefix FOLDER` puts every module (or macOS bundle) straight into FOLDER.
function(fx_add_module name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE ffgl_entry fx_register fx_plugin)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  if(APPLE)
    set_target_properties(${name} PROPERTIES
      BUNDLE TRUE
      BUNDLE_EXTENSION bundle
      MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/cmake/Info.plist.in
      MACOSX_BUNDLE_EXECUTABLE_NAME ${name}
      MACOSX_BUNDLE_BUNDLE_NAME ${name}
      MACOSX_BUNDLE_GUI_IDENTIFIER "org.zybrantoluxe.${name}"
      MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
      MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
      OSX_ARCHITECTURES "x86_64;arm64")
    target_link_options(${name} PRIVATE
      "LINKER:-exported_symbols_list,${PROJECT_SOURCE_DIR}/cmake/exports.txt")
  elseif(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/exports.def)
  else()
    target_link_options(${name} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map"
      "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION . BUNDLE DESTINATION .)
endfunction()
