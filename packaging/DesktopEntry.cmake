# Writes the updater's desktop entry. The updater works on the folder it starts in, so the entry
# starts it in the game's installation folder; with none named, the entry stays out of menus,
# which would otherwise start the updater wherever the menu runs programs.
#
# packaging/CMakeLists.txt includes this file; the tests run it as a script too:
#   cmake -DTEMPLATE=in -DOUTPUT=out [-DGAME_DIR=/path] -P DesktopEntry.cmake
function(kv_write_desktop_entry template output game_dir)
  if(game_dir STREQUAL "")
    set(KV_DESKTOP_PLACEMENT "NoDisplay=true")
  else()
    if(NOT IS_ABSOLUTE "${game_dir}")
      message(FATAL_ERROR "The game's installation folder must be an absolute path: \"${game_dir}\"")
    endif()
    if(game_dir MATCHES "[\n\r\t]")
      message(FATAL_ERROR "The game's installation folder holds a line break or a tab")
    endif()
    # A backslash starts an escape in a desktop entry's values.
    string(REPLACE "\\" "\\\\" escaped "${game_dir}")
    set(KV_DESKTOP_PLACEMENT "Path=${escaped}")
  endif()
  configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kv_write_desktop_entry("${TEMPLATE}" "${OUTPUT}" "${GAME_DIR}")
endif()
