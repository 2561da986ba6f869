#ifndef PROGRESSLABEL_H
#define PROGRESSLABEL_H

#include <GL/glew.h>

#include <QString>

// A line of text and a bar of how far a task has got, drawn over the view
// in its top left corner. The text is set in device pixels, so it stays
// sharp on a scaled screen, and drawn again only when it changes.
class ProgressLabel
{
public:
    ProgressLabel();

    // In the overlay's projection, logical pixels from the top left; the
    // context is current and the fixed pipeline in use.
    void draw(const QString &text, double share, qreal ratio);
    void release();

private:
    void update(const QString &text, int percent, qreal ratio);

    GLuint texture;
    QString shownText;
    int shownPercent;
    qreal shownRatio;
    int width;
    int height;
};

#endif
