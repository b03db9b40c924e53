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

# velcrest_lumset_carry(TARGET [AS NAME.app]): Lumset.app carries the bundle of TARGET in
# Contents/vcstorage (under NAME.app when given, else under the bundle's own name) and installs it.
# TARGET is a velcrest_bundle target or any executable built into a X.app/Contents/MacOS folder.
# Call it from any folder; targets that do not exist when configuring ends are skipped.
function(velcrest_lumset_carry target)
  cmake_parse_arguments(ARG "" "AS" "" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VELCREST_LUMSET_CARRIED_BUNDLES "${target}")
  set_property(GLOBAL PROPERTY VELCREST_LUMSET_CARRIED_AS_${target} "${ARG_AS}")
endfunction()
