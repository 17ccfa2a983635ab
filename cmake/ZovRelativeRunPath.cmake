# zov_relative_run_path(TARGET DESTINATION...) has TARGET, installed in each DESTINATION (relative
# to the prefix), find the project's libraries in ${CMAKE_INSTALL_LIBDIR} relative to its own
# location ($ORIGIN): an installation into a prefix of the user's own works without
# LD_LIBRARY_PATH, also after the prefix has been moved as a whole. Packages for a distribution,
# whose libraries are where the dynamic linker looks anyway, configure with
# -DCMAKE_SKIP_INSTALL_RPATH=ON.
function(zov_relative_run_path target)
    set(runPath)
    foreach(destination IN LISTS ARGN)
        file(RELATIVE_PATH toLibraries /${destination} /${CMAKE_INSTALL_LIBDIR})
        if(toLibraries STREQUAL "")
            list(APPEND runPath "$ORIGIN")
        else()
            list(APPEND runPath "$ORIGIN/${toLibraries}")
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runPath}")
endfunction()
