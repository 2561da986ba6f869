/*
 * Draws a translucent box with a line of text and a progress bar over the picture, using the
 * fixed-function pipeline. draw() repaints the label into a texture through update() only when the
 * text, the whole percent or the pixel ratio has changed since the last paint, then shows that
 * texture as a quad at the margin. release() deletes the texture, and the next draw makes a new
 * one.
 */
#include "ProgressLabel.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

constexpr int margin = 8;
constexpr int padding = 6;
constexpr int barHeight = 4;
constexpr int pointSize = 10;

} // namespace

ProgressLabel::ProgressLabel() : texture(0), shownPercent(-1), shownRatio(0.0), width(0), height(0) {}

void ProgressLabel::update(const QString &text, int percent, qreal ratio)
{
    QFont font;
    font.setPointSize(pointSize);
    const QFontMetrics metrics(font);
    // Sizes are in logical pixels: the height holds the text, one padding above it, one between it
    // and the bar, one below, and the bar itself.
    width = metrics.horizontalAdvance(text) + 2 * padding;
    height = metrics.height() + 3 * padding + barHeight;
    // The image has ratio times as many pixels, and the painter still works in logical units; a
    // width of 100 at ratio 2 gives 200 pixels.
    QImage image(qRound(width * ratio), qRound(height * ratio), QImage::Format_RGBA8888);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(0, 0, 0, 160));
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(padding, padding + metrics.ascent()), text);
    const int barTop = height - padding - barHeight;
    painter.fillRect(QRect(padding, barTop, width - 2 * padding, barHeight), QColor(255, 255, 255, 60));
    // Integer arithmetic: at 50 percent with a width of 100, the inner 88 pixels give a bar of 44.
    painter.fillRect(QRect(padding, barTop, (width - 2 * padding) * percent / 100, barHeight), Qt::white);
    painter.end();
    if (!texture)
        glGenTextures(1, &texture);
    GLint bound = 0;
    // The caller's bound texture is put back afterwards, so this upload leaves its state as it
    // was.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.constBits());
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    shownText = text;
    shownPercent = percent;
    shownRatio = ratio;
}

void ProgressLabel::draw(const QString &text, double share, qreal ratio)
{
    // Flooring means the texture is repainted only when a whole percent changes; a share of 0.999
    // still shows 99.
    const int percent = int(std::floor(share * 100.0));
    if (text != shownText || percent != shownPercent || ratio != shownRatio)
        update(text, percent, ratio);
    glActiveTexture(GL_TEXTURE0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_CULL_FACE);
    // The image's first row is its top.
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2i(margin, margin);
    glTexCoord2f(0.0f, 1.0f);
    glVertex2i(margin, margin + height);
    glTexCoord2f(1.0f, 1.0f);
    glVertex2i(margin + width, margin + height);
    glTexCoord2f(1.0f, 0.0f);
    glVertex2i(margin + width, margin);
    glEnd();
    glEnable(GL_CULL_FACE);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glDisable(GL_TEXTURE_2D);
}

void ProgressLabel::release()
{
    glDeleteTextures(1, &texture);
    texture = 0;
}
