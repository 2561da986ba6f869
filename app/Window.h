#ifndef WINDOW_H
#define WINDOW_H

#include <QWidget>

class GLWidget;
class PictureSaver;

// The main window: the view and the two level sliders side by side.
class Window : public QWidget
{
    Q_OBJECT

public:
    Window();

private:
    GLWidget *glWidget;
    // Deleted with the window, which waits for its writes: a close while
    // one runs loses nothing.
    PictureSaver *saver;
};

// The one main window, built on the first call.
Window *mainWindow();

#endif
