#include "Window.h"

#include "GLWidget.h"
#include "PictureSaver.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QSlider>

namespace {

constexpr int sliderMinimum = 1;
constexpr int sliderMaximum = 1000;

QSlider *levelSlider()
{
    QSlider *slider = new QSlider(Qt::Vertical);
    // Raising the range lifts the value from 0 to 1 before anything listens.
    slider->setRange(sliderMinimum, sliderMaximum);
    return slider;
}

} // namespace

Window::Window() : QWidget(nullptr, Qt::WindowFlags()), glWidget(new GLWidget), saver(new PictureSaver(this))
{
    QSlider *first = levelSlider();
    connect(first, SIGNAL(valueChanged(int)), glWidget, SLOT(setLevelSlider(int)));
    QSlider *second = levelSlider();
    connect(second, SIGNAL(valueChanged(int)), glWidget, SLOT(setLevelSlider1(int)));

    QHBoxLayout *layout = new QHBoxLayout;
    layout->addWidget(glWidget);
    layout->addWidget(first);
    layout->addWidget(second);
    setLayout(layout);

    setWindowTitle(tr("Orvanel"));

    // Window-wide, so it works whether the view or a slider has the focus.
    // The frame is taken at once; its file comes later.
    QShortcut *save = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_S), this);
    connect(save, &QShortcut::activated, this, [this] { saver->save(glWidget->frame()); });
    // Stepping through a series, window-wide too; with Ctrl, so that a
    // slider's own arrow keys stay the slider's.
    QShortcut *next = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_Right), this);
    connect(next, &QShortcut::activated, glWidget, &GLWidget::nextVolume);
    QShortcut *previous = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_Left), this);
    connect(previous, &QShortcut::activated, glWidget, &GLWidget::previousVolume);
}

Window *mainWindow()
{
    static Window *window = new Window;
    return window;
}
