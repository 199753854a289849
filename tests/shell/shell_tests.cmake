# Read from src/lib at the end of the top-level configuration (see there).
set(LARKPOST_SHELL_TESTS ${CMAKE_CURRENT_LIST_DIR})
larkpost_test(shell_units_test SOURCES ${LARKPOST_SHELL_TESTS}/shell_units_test.cpp LIBS larkpost_shell)

# The desktop tests need a display, a session bus and a keyring: run_desktop_tests.sh makes that
# session (Xvfb, dbus-run-session, gnome-keyring) and runs the in-process tests and the tests of
# the whole program in it.
find_package(X11 REQUIRED)
add_executable(x11_probe ${LARKPOST_SHELL_TESTS}/x11_probe.cpp)
target_link_libraries(x11_probe PRIVATE X11::X11 PkgConfig::LARKPOST_DESKTOP)
larkpost_warnings(x11_probe)

add_executable(shell_desktop_test ${LARKPOST_SHELL_TESTS}/shell_desktop_test.cpp)
target_link_libraries(shell_desktop_test PRIVATE larkpost_shell larkpost_test_support GTest::gtest)
larkpost_warnings(shell_desktop_test)

add_test(NAME shell_desktop
         COMMAND ${LARKPOST_SHELL_TESTS}/run_desktop_tests.sh $<TARGET_FILE:larkpost> $<TARGET_FILE:x11_probe>
                 $<TARGET_FILE:shell_desktop_test> ${PROJECT_BINARY_DIR}/tests/shell/artifacts)
set_tests_properties(shell_desktop PROPERTIES LABELS desktop TIMEOUT 600 RUN_SERIAL TRUE)
