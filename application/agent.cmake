# The agent program: its windows form the library pavlune_agent (window tests link it), and
# main.cpp makes the program.
file(GLOB _agent_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
list(FILTER _agent_sources EXCLUDE REGEX "/main\\.cpp$")
if(_agent_sources AND TARGET Qt6::WebEngineWidgets)
  add_library(pavlune_agent STATIC ${_agent_sources})
  target_include_directories(pavlune_agent PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(pavlune_agent PUBLIC pavlune_core pavlune_web Qt6::Widgets Qt6::Network)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    add_executable(pavlune ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    target_link_libraries(pavlune PRIVATE pavlune_agent)
    pavlune_version_info(pavlune FILE_DESCRIPTION "Pavlune Agent" ORIGINAL_FILENAME "pavlune")
  endif()
endif()
