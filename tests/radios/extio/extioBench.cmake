# The ring benchmark runs the host program with the int16 test driver, which only a build with
# the tests has.
if(TARGET extio_driver_ExtIO_Test_dll)
  target_compile_definitions(extio_bench PRIVATE EXTIO_HOST_EXE="$<TARGET_FILE:VestaExtIOsource>"
    EXTIO_DRIVER_DIR="${CMAKE_BINARY_DIR}/tests/radios/extio/drivers")
  add_dependencies(extio_bench VestaExtIOsource extio_driver_ExtIO_Test_dll)
else()
  set_target_properties(extio_bench PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
