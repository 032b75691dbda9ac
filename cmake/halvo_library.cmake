# Libraries whose headers only what links them can reach.
#
# Each library's public headers are linked into a folder of the build tree
# (include/<library>/<path from the source root>/x.hpp) and that folder alone is
# put on the include path of the library and of what links it. Headers of a
# layer that is not linked are therefore not found, so an include that runs the
# wrong way fails to compile. Headers under internal/ are reachable from the
# library's own sources and tests only. The staged folders are the build's
# alone: an installed library names the prefix's include folder instead
# (halvo_install_headers puts the same paths there).

function(_halvo_stage_headers stage dir pattern)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  file(REMOVE_RECURSE ${stage})
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/${pattern})
  foreach(h ${headers})
    file(RELATIVE_PATH hrel ${dir} ${h})
    get_filename_component(hdir ${stage}/${rel}/${hrel} DIRECTORY)
    file(MAKE_DIRECTORY ${hdir})
    file(CREATE_LINK ${h} ${stage}/${rel}/${hrel} SYMBOLIC)
  endforeach()
endfunction()

# halvo_install_headers(DIR PATTERN): installs the headers a library stages from
# DIR (not those under internal/) at the same path below the prefix's include
# folder as in the stage, so that a program built against the installed library
# writes the same include lines as one in this tree.
function(halvo_install_headers dir pattern)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/${pattern})
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${rel} COMPONENT Development)
endfunction()

# halvo_test_support(TARGET DIR): marks a library as test support, made of the
# sources in DIR, for halvo_test_code_check. A library of a testing/ folder is
# marked by halvo_library.
function(halvo_test_support name dir)
  set_property(GLOBAL APPEND PROPERTY HALVO_TEST_SUPPORT ${name})
  set_property(TARGET ${name} PROPERTY HALVO_SOURCE_DIR ${dir})
endfunction()

# halvo_library(NAME [STATIC|INTERFACE] DIR dir [PUBLIC libs...] [PRIVATE libs...])
# Makes a library of the folder's units (without tests and _main files, and
# without the other platform's files) and stages its headers.
function(halvo_library name)
  cmake_parse_arguments(arg "INTERFACE" "DIR" "PUBLIC;PRIVATE" ${ARGN})
  set(dir ${arg_DIR})
  set(stage ${CMAKE_BINARY_DIR}/include/${name})
  set(internal ${CMAKE_BINARY_DIR}/include/${name}-internal)
  _halvo_stage_headers(${stage} ${dir} "*.h*")
  _halvo_stage_headers(${internal} ${dir} "internal/*.h*")
  if(arg_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${stage}>)
    target_link_libraries(${name} INTERFACE ${arg_PUBLIC})
  else()
    halvo_sources(sources ${dir})
    # The headers too, so that Qt's moc finds every class that declares signals.
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.hpp)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${stage}> PRIVATE ${internal})
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  endif()
  set_property(TARGET ${name} PROPERTY HALVO_INTERNAL_INCLUDE ${internal})
  if(dir MATCHES "/testing$")
    halvo_test_support(${name} ${dir})
  endif()
endfunction()

# halvo_test(NAME LIBRARY dir [LIBS...]): the one test binary of a library's
# folder, which also sees the library's internal headers; its cases are
# discovered for CTest.
function(halvo_test name library dir)
  halvo_tests(tests ${dir})
  add_executable(${name} ${tests})
  get_target_property(internal ${library} HALVO_INTERNAL_INCLUDE)
  target_include_directories(${name} PRIVATE ${internal})
  target_link_libraries(${name} PRIVATE ${library} ${ARGN} GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# halvo_qt_test(NAME LIBRARY dir [LIBS...]): halvo_test for a library on Qt. Its
# main makes the QApplication the cases run under, on Qt's offscreen platform.
function(halvo_qt_test name library dir)
  halvo_tests(tests ${dir})
  add_executable(${name} ${tests})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  get_target_property(internal ${library} HALVO_INTERNAL_INCLUDE)
  target_include_directories(${name} PRIVATE ${internal})
  target_link_libraries(${name} PRIVATE ${library} ${ARGN} halvo_testing_qt)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# halvo_layer_check(LIBRARY HEADER EXPECT): a test that compiles one line,
# #include "HEADER", as part of something that links LIBRARY. EXPECT is "sees"
# when it must compile, "blind" when the header must not be found. The object is
# left out of the normal build; the test builds it.
function(halvo_layer_check library header expect)
  string(MAKE_C_IDENTIFIER "layer_${library}_${expect}_${header}" name)
  set(src ${CMAKE_BINARY_DIR}/layer-checks/${name}.cpp)
  file(WRITE ${src} "#include \"${header}\"\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${name} PRIVATE ${library})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  # Builds of the one build folder must not overlap.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK build-folder TIMEOUT 300)
  if(expect STREQUAL "blind")
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${header}: No such file or directory")
  endif()
endfunction()

# halvo_test_code_check(NAME EXPECT TARGETS...): a test that looks for test code
# in the built TARGETS' symbol tables (cmake/no_test_code.sh): the names that
# the test support libraries' sources declare, and the symbols that those of
# them that are static libraries, and gtest and gmock, define. EXPECT is "none"
# when the targets must hold none (what is installed), "some" when test code
# must be found in them (which shows the check still sees what it looks for).
function(halvo_test_code_check name expect)
  get_property(support GLOBAL PROPERTY HALVO_TEST_SUPPORT)
  set(folders)
  set(archives)
  foreach(lib ${support} GTest::gtest GTest::gmock)
    get_target_property(dir ${lib} HALVO_SOURCE_DIR)
    if(dir)
      list(APPEND folders ${dir})
    endif()
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives $<TARGET_FILE:${lib}>)
    endif()
  endforeach()
  set(programs)
  foreach(target ${ARGN})
    list(APPEND programs $<TARGET_FILE:${target}>)
  endforeach()
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/cmake/no_test_code.sh ${CMAKE_NM}
    --folders ${folders} --archives ${archives} --programs ${programs})
  if(expect STREQUAL "some")
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION " holds test code")
  endif()
endfunction()

# halvo_dropped_result_check(NAME LIBRARY FILE TEXT): a test that compiles TEXT
# (a C or C++ file named FILE, as the extension says) as part of something that
# links LIBRARY, and passes only when the compiler refuses it for dropping a
# result. The object is left out of the normal build; the test builds it.
function(halvo_dropped_result_check name library file text)
  set(src ${CMAKE_BINARY_DIR}/dropped-result-checks/${file})
  file(WRITE ${src} "${text}")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${name} PRIVATE ${library})
  if(file MATCHES "\\.c$")
    set_target_properties(${name} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  # Builds of the one build folder must not overlap.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK build-folder TIMEOUT 300
    PASS_REGULAR_EXPRESSION "error: ignoring return(ed)? value[^\n]*(nodiscard|warn_unused_result)[^\n]*-Werror=unused-result")
endfunction()
