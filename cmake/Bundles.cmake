# velcrest_bundle(TARGET NAME [PLIST file]): put the executable of TARGET into
# ${CMAKE_BINARY_DIR}/NAME.app/Contents/MacOS, with Info.plist and the product settings file.
function(velcrest_bundle target name)
  cmake_parse_arguments(ARG "" "PLIST" "" ${ARGN})
  set(bundle ${CMAKE_BINARY_DIR}/${name}.app)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    OUTPUT_NAME ${name})
  file(MAKE_DIRECTORY ${bundle}/Contents/Resources)
  if(ARG_PLIST)
    configure_file(${ARG_PLIST} ${bundle}/Contents/Info.plist @ONLY)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELCREST_PRODUCT_SETTINGS}
            ${bundle}/Contents/Resources/product.ini
    VERBATIM)
  set_property(TARGET ${target} PROPERTY VELCREST_BUNDLE_DIR ${bundle})
endfunction()

# velcrest_lumset_carry(TARGET ...): Lumset.app carries these bundle targets (made with
# velcrest_bundle) in Contents/vcstorage and installs them. Call it from any folder.
function(velcrest_lumset_carry)
  set_property(GLOBAL APPEND PROPERTY VELCREST_LUMSET_CARRIED_BUNDLES ${ARGN})
endfunction()
