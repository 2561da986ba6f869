#ifndef VOLUMEREADER_H
#define VOLUMEREADER_H

#include "Volume.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

// Reads a NRRD (.nrrd, .nhdr) or NIfTI-1/-2 (.nii, .nii.gz) file through
// teem and nifti2, a single grid or a series of them. Data in a patient's
// frame are laid upright, facing the start camera. Every size is checked from the header before the library
// allocates or inflates anything, so no file can exhaust the viewer.
class VolumeReader
{
public:
    // Voxels on one axis (the renderer's 3D texture limit) and bytes in all.
    VolumeReader(int maxAxis, std::size_t maxBytes);

    // The volume, or nothing with why() telling the reason in a few words.
    std::optional<Volume> read(const std::string &fileName);
    const std::string &why() const { return reason; }
    // Called on the reading thread, now and then, with the share done (0 … 1).
    void setProgress(std::function<void(double)> report) { progress = std::move(report); }

    static constexpr std::size_t defaultMaxBytes = std::size_t(1) << 30;

private:
    std::optional<Volume> readNrrd(const std::string &fileName);
    std::optional<Volume> readNifti(const std::string &fileName);
    bool sizesFit(const long long size[3], long long frames, std::size_t bytesPerValue);
    std::optional<Volume> fail(const std::string &why);

    int maxAxis;
    std::size_t maxBytes;
    std::string reason;
    std::function<void(double)> progress;
};

// The file name's format: true for NIfTI, false for NRRD.
bool isNiftiName(const std::string &fileName);

#endif
