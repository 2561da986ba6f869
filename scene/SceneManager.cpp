#include "SceneManager.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double grabSineSquared = 0.0004; // sin² of the grab cone, 0.02 rad
constexpr float dotSize = 12.0f;
// The view's far plane: a hit beyond it lands where nothing is drawn, and
// offsets that large round the corners' spread away.
constexpr float dragReach = 100.0f;

float squaredLength(Vector3 v)
{
    return v.dot(v);
}

bool isFinite(Vector3 v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

SceneManager::SceneManager() : dragNormal(0.0f, 0.0f, 0.0f), centroid(0.0f, 0.0f, 0.0f), dragging(0) {}

SceneManager::~SceneManager() = default;

void SceneManager::draw()
{
    for (int i = 0; i < int(entities.size()); ++i) {
        if (isSelected(i))
            glColor3f(0.0f, 1.0f, 0.0f);
        else
            glColor4f(0.0f, 1.0f, 0.0f, 0.3f);
        entities[i]->draw();
    }
    if (selected.empty())
        return;
    glColor3f(0.0f, 1.0f, 0.0f);
    glPointSize(dotSize);
    glEnable(GL_POINT_SMOOTH);
    glBegin(GL_POINTS);
    glVertex3fv(&centroid.x);
    glEnd();
    glDisable(GL_POINT_SMOOTH);
    glPointSize(1.0f);
}

void SceneManager::addEntity(Entity *entity)
{
    entities.push_back(entity);
}

void SceneManager::clearSelection()
{
    selected.clear();
}

void SceneManager::stopDrag()
{
    dragging = 0;
}

bool SceneManager::isSelected(int index) const
{
    return std::find(selected.begin(), selected.end(), index) != selected.end();
}

void SceneManager::select(Region &region)
{
    for (int i = 0; i < int(entities.size()); ++i) {
        if (isSelected(i) || !entities[i]->isInside(region))
            continue;
        const float k = float(selected.size());
        selected.push_back(i);
        // Running mean: with k = 0 the old value is wiped out by the product.
        Vector3 s = centroid * k;
        s = s + entities[i]->position();
        centroid = s / (k + 1.0f);
    }
}

bool SceneManager::tryGrab(Vector3 eye, Vector3 direction)
{
    dragging = 0;
    if (selected.empty())
        return false;
    const Vector3 v = centroid - eye;
    const float dl = distanceToLineSquared(v, direction);
    const float de = centroid.squaredDistance(eye);
    // The allowed miss grows with the distance from the eye.
    if (grabSineSquared * de > dl) {
        dragging = 1;
        return true;
    }
    return false;
}

void SceneManager::dragTo(Vector3 eye, Vector3 direction)
{
    if (dragging != 1)
        return;
    const Plane plane(centroid - eye, dragNormal);
    const Vector3 hit = intersectRayPlane(plane, direction);
    if (!withinReach(hit, direction))
        return;
    const Vector3 offset = (hit + eye) - centroid;
    // A ray almost parallel to the plane can overflow; a point once at
    // infinity could never be brought back.
    if (!offsetKeepsFinite(offset))
        return;
    moveSelection(offset);
}

bool SceneManager::withinReach(Vector3 hit, Vector3 direction)
{
    // hit is relative to the eye: behind it when it runs against the ray.
    if (hit.dot(direction) < 0.0f)
        return false;
    return hit.dot(hit) <= dragReach * dragReach;
}

bool SceneManager::offsetKeepsFinite(Vector3 offset) const
{
    if (!isFinite(centroid + offset))
        return false;
    for (int index : selected) {
        if (!isFinite(entities[index]->position() + offset))
            return false;
    }
    return true;
}

void SceneManager::moveSelection(Vector3 offset)
{
    for (int index : selected)
        entities[index]->moveBy(offset);
    centroid += offset;
}

float distanceToLineSquared(Vector3 point, Vector3 direction)
{
    const float lengthSquared = squaredLength(direction);
    if (lengthSquared == 0.0f)
        return squaredLength(point);
    const float k = float(double(point.dot(direction)) / lengthSquared);
    const Vector3 rest = point - direction * k;
    return squaredLength(rest);
}

Vector3 intersectRayPlane(Plane plane, Vector3 direction)
{
    const float den = plane.normal.dot(direction);
    if (den == 0.0f)
        return plane.point;
    const float t = float(double(plane.normal.dot(plane.point)) / den);
    return direction * t;
}
