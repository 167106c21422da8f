# `make install` and `make package`: the executable, and on Linux its menu entry, icons
# and AppStream metainfo. The same rules fill the Debian package.
include(GNUInstallDirs)

install(TARGETS daystack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)

if(UNIX AND NOT APPLE)
    set(DAYSTACK_APP_ID com.tidewell.app)
    set(generated "${CMAKE_BINARY_DIR}/packaging")

    # The menu entry names the executable by its full path, so that it starts from any
    # prefix, in PATH or not. The prefix is known only when installing (`--prefix`, or
    # CPack's /usr), so the entry is written then, before it is installed.
    install(CODE "
        set(DAYSTACK_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/daystack\")
        configure_file(\"${CMAKE_SOURCE_DIR}/packaging/${DAYSTACK_APP_ID}.desktop.in\"
                       \"${generated}/${DAYSTACK_APP_ID}.desktop\" @ONLY)
    ")
    install(FILES "${generated}/${DAYSTACK_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

    configure_file(packaging/${DAYSTACK_APP_ID}.metainfo.xml.in "${generated}/${DAYSTACK_APP_ID}.metainfo.xml" @ONLY)
    install(FILES "${generated}/${DAYSTACK_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # Every size drawn in icons/: "128x128.png" goes to hicolor/128x128, "128x128@2x.png"
    # (the double-density one) to hicolor/128x128@2.
    file(GLOB icon_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/icons/*.png")
    foreach(icon IN LISTS icon_files)
        get_filename_component(icon_name "${icon}" NAME)
        if(NOT icon_name MATCHES "^([0-9]+x[0-9]+)(@2x)?\\.png$")
            message(FATAL_ERROR "icons/${icon_name}: expected a name like 32x32.png or 128x128@2x.png")
        endif()
        set(icon_dir "${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_2)
            string(APPEND icon_dir "@2")
        endif()
        install(FILES "${icon}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_dir}/apps
                RENAME daystack.png)
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME daystack)
set(CPACK_PACKAGE_VENDOR tidewell)
set(CPACK_PACKAGE_CONTACT "tidewell")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}: a dock with a calendar, memos and project documents")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies come from the libraries the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
