/*
 * Helpers for the view tests: reading back a uniform of the GL program in use, which needs a
 * current GL context, and sending a synthetic wheel event to the centre of a widget.
 */
#ifndef VIEWHELPERS_H
#define VIEWHELPERS_H

#include "Vector3.h"

#include <GL/glew.h>

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

// Value of a float or vec3 uniform of the program that is current now.
inline Vector3 currentUniform(const char *name, bool *found = nullptr)
{
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const GLint location = glGetUniformLocation(GLuint(program), name);
    // With no current program, or a name the program lacks, *found is false and the result stays
    // zero.
    if (found)
        *found = program != 0 && location != -1;
    GLfloat value[4] = {0, 0, 0, 0};
    // A float uniform fills only value[0], leaving y and z at zero; a vec3 fills all three.
    if (program != 0 && location != -1)
        glGetUniformfv(GLuint(program), location, value);
    return Vector3(value[0], value[1], value[2]);
}

inline void sendWheel(QWidget *widget, int delta, Qt::ScrollPhase phase = Qt::NoScrollPhase)
{
    const QPoint at = widget->rect().center();
    // Only angleDelta carries the turn, vertical only, with no pixel delta; in Qt's units 120 is
    // one notch.
    QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, phase, false);
    QApplication::sendEvent(widget, &event);
}

#endif
