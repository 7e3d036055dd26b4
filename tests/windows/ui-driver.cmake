# korvane-ui-driver.exe, which gui.run.sh uses to work the desktop program's
# windows from outside, as an operator would, and to take screenshots.
add_executable(korvane-ui-driver
  ui-driver/main.cpp
  ui-driver/Arguments.cpp
  ui-driver/CommandTable.cpp
  ui-driver/ControlAccess.cpp
  ui-driver/ControlCommands.cpp
  ui-driver/PngWriter.cpp
  ui-driver/ProcessCommands.cpp
  ui-driver/ScreenCapture.cpp
  ui-driver/ScreenshotCommand.cpp
  ui-driver/ScriptText.cpp
  ui-driver/Session.cpp
  ui-driver/TopLevelWindows.cpp
  ui-driver/WindowCommands.cpp
)
target_include_directories(korvane-ui-driver PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(korvane-ui-driver PRIVATE user32 gdi32)
korvane_warnings(korvane-ui-driver)

korvane_windows_test(ui_driver_png_tests SOURCES ui-driver/PngWriterTest.cpp ui-driver/PngWriter.cpp)
