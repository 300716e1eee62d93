#include <QApplication>

#include <cstdio>
#include <string>

#include "lzss_encoder.h"
#include "main_window.h"

int main(int argc, char* argv[]) {
    // The window has no place to show a bad TARNWICK_THREADS, and it runs fine without it: it says
    // so once on standard error and uses every processor.
    std::string problem;
    LzssEncoder::defaultThreadCount(&problem);
    if (!problem.empty()) std::fprintf(stderr, "tarnwick: %s\n", problem.c_str());

    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}
