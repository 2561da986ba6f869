/*
 * select() adds each unselected entity a region contains and folds its position into the centroid;
 * tryGrab() arms a drag when a ray from the eye passes close enough to the centroid; dragTo() then
 * moves the whole selection so the centroid follows where the ray meets the plane through it
 * normal to dragNormal, until stopDrag().
 */
#ifndef SCENEMANAGER_H
#define SCENEMANAGER_H

#include "Drawable.h"
#include "Entity.h"
#include "Plane.h"
#include "Region.h"

#include <vector>

// Holds the entities (not owned), the selection with its running centroid,
// and the drag state.
class SceneManager : private Drawable
{
public:
    SceneManager();
    ~SceneManager() override;

    void draw() override;

    void addEntity(Entity *entity);
    void clearSelection();
    void stopDrag();

    void select(Region &region);
    bool tryGrab(Vector3 eye, Vector3 direction);
    void dragTo(Vector3 eye, Vector3 direction);
    void moveSelection(Vector3 offset);

    // Written by the view before every grab test.
    Vector3 dragNormal;

    Vector3 selectionCentroid() const { return centroid; }
    bool isDragging() const { return dragging == 1; }
    const std::vector<int> &selection() const { return selected; }
    const std::vector<Entity *> &entityList() const { return entities; }

private:
    bool isSelected(int index) const;
    bool offsetKeepsFinite(Vector3 offset) const;
    static bool withinReach(Vector3 hit, Vector3 direction);

    Vector3 centroid;
    int dragging;
    std::vector<Entity *> entities;
    // Entity indices, each held at most once.
    std::vector<int> selected;
};

float distanceToLineSquared(Vector3 point, Vector3 direction);
Vector3 intersectRayPlane(Plane plane, Vector3 direction);

#endif
