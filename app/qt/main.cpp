/*
 * Hands the command line to a PadLoaderApp and returns its exit code.
 */
#include "app/qt/PadLoaderApp.h"

int main(int argc, char** argv) {
    korvane::PadLoaderApp app;
    return app.run(argc, argv);
}
