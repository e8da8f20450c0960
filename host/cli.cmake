# vell-host, the command-line host.  Everything but main() is a library of
# its own, so that the tests can drive the pieces directly.
if(NOT TARGET PkgConfig::SNDFILE)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
endif()
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

add_library(vellcli STATIC
  about_command.cpp
  alsa_output.cpp
  check_player.cpp
  check_runs.cpp
  check_info.cpp
  check_song_info.cpp
  descendants.cpp
  host_alsa_output.cpp
  claims_command.cpp
  cli_output.cpp
  output_choice.cpp
  interrupt.cpp
  output_clock.cpp
  play_command.cpp
  players_command.cpp
  players_dir_check.cpp
  script_check.cpp
  plugin_calls.cpp
  progress.cpp
  report.cpp
  stream_sinks.cpp
  wav_sink.cpp
  ${PROJECT_SOURCE_DIR}/players/process.cpp
  ${PROJECT_SOURCE_DIR}/players/process_spawn.cpp
  # The plugin's own scan and claim query, and its players directory.
  ${PROJECT_SOURCE_DIR}/players/table.cpp
  ${PROJECT_SOURCE_DIR}/players/contract.cpp
  ${PROJECT_SOURCE_DIR}/players/launch_env.cpp
  ${PROJECT_SOURCE_DIR}/playback/info_channel.cpp
  ${PROJECT_SOURCE_DIR}/plugin/title.cpp
  ${PROJECT_SOURCE_DIR}/players/players_dir.cpp
)
# The plugin's record has no slot for its players directory: vell-host
# knows the one the plugin is built with.
target_compile_definitions(vellcli PRIVATE
  VELL_PLAYERS_DIR="${VELL_PLAYERS_DIR}")
target_include_directories(vellcli PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vellcli PUBLIC vellhost PkgConfig::SNDFILE
                      PkgConfig::ALSA PkgConfig::GTK2 Threads::Threads)

find_package(CLI11 CONFIG REQUIRED)
add_executable(vell-host main.cpp title_format.cpp)
target_link_libraries(vell-host PRIVATE vellcli CLI11::CLI11)
# The stand-ins of the player's title functions, for the plugin to find in
# the process (and nothing else of the program's).
target_link_options(vell-host PRIVATE
  -Wl,--dynamic-list=${CMAKE_CURRENT_SOURCE_DIR}/exports.list)
set_target_properties(vell-host PROPERTIES
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.list)
# Run from the build tree, vell-host loads the build tree's plugin; once
# installed, the plugin installed beside it, wherever the tree has gone:
# its path relative to bin/ (or VELL_INPUT_PLUGIN_DIR, if that is absolute).
if(IS_ABSOLUTE "${VELL_INPUT_PLUGIN_DIR}")
  set(VELL_INSTALLED_PLUGIN "${VELL_INPUT_PLUGIN_DIR}/libvell.so")
else()
  file(RELATIVE_PATH VELL_INSTALLED_PLUGIN "/prefix/bin"
       "/prefix/${VELL_INPUT_PLUGIN_DIR}/libvell.so")
endif()
target_compile_definitions(vell-host PRIVATE
  VELL_BUILD_HOST="$<TARGET_FILE:vell-host>"
  VELL_BUILD_PLUGIN="$<TARGET_FILE:vell>"
  VELL_INSTALLED_PLUGIN="${VELL_INSTALLED_PLUGIN}")
set_target_properties(vell-host PROPERTIES OUTPUT_NAME vell-host)
add_dependencies(vell-host vell)

install(TARGETS vell-host RUNTIME DESTINATION bin)
# vell-host needs the host library beside it once installed; it stays
# private to vell-host, out of the linker's search path.
install(TARGETS vellhost LIBRARY DESTINATION lib/vell)
set_target_properties(vell-host PROPERTIES
  INSTALL_RPATH "$ORIGIN/../lib/vell")
