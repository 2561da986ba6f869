#include "Window.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Diagnostics should reach a pipe or a log as they happen, not at exit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    QApplication *app = new QApplication(argc, argv);
    Window *window = mainWindow();
    window->show();
    const int status = app->exec();
    delete window;
    delete app;
    return status;
}
