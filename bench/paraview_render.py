# ParaView's still render of a NIfTI scan, as the benchmark's peer: the
# image data through ParaView's GPU ray cast volume mapper, emission and
# absorption under a transfer function like the volume pair's, seen as the
# benchmark's view sees it. Prints the versions that ran and the median of
# several timed renders after the first; saves the last picture.
#
#   pvbatch paraview_render.py SCAN WIDTHxHEIGHT EYE_X,EYE_Y,EYE_Z UP_X,UP_Y,UP_Z LOW HIGH FRAMES PICTURE
#
# EYE and UP are in the viewer's world, where the scan is centred on the
# origin, its longest side spans -1 … 1 and a patient stands upright: right
# along x, superior along y, anterior along -z. LOW and HIGH bound the band
# as shares of the data's range.

import statistics
import sys
import time

from paraview import servermanager
from paraview.simple import (CreateView, _DisableFirstRenderCameraReset, GetColorTransferFunction, GetOpacityTransferFunction, Render,
                             SaveScreenshot, Show, TrivialProducer)
from vtkmodules.vtkCommonCore import vtkVersion
from vtkmodules.vtkImagingCore import vtkImageFlip
from vtkmodules.vtkIOImage import vtkNIFTIImageReader

# As the volume pair: per world unit at full density, the band's soft edge
# as a share of the range, the glow at either end of the band and the tint.
ABSORPTION = 3.0
EDGE_WIDTH = 0.01
LOW_GLOW = (0.25, 0.55, 1.0)
HIGH_GLOW = (1.0, 0.6, 0.2)
ALBEDO = (0.93, 0.86, 0.78)


def numbers(text):
    return [float(x) for x in text.split(",")]


# The viewer's world axes from the patient's right, anterior and superior.
WORLD_FROM_PATIENT = ((1.0, 0.0, 0.0), (0.0, 0.0, 1.0), (0.0, -1.0, 0.0))


def world_from_grid(reader):
    """The world's directions of the image's axes, as columns: the sform
    where the file sets one, else the qform, else the grid's own axes."""
    header = reader.GetNIFTIHeader()
    frame = reader.GetSFormMatrix() if header.GetSFormCode() > 0 else \
        reader.GetQFormMatrix() if header.GetQFormCode() > 0 else None
    if frame is None:
        return [[float(r == c) for c in range(3)] for r in range(3)]
    columns = []
    for c in range(3):
        patient = [frame.GetElement(r, c) for r in range(3)]
        length = sum(x * x for x in patient) ** 0.5
        columns.append([sum(WORLD_FROM_PATIENT[r][k] * patient[k] for k in range(3)) / length for r in range(3)])
    return [[columns[c][r] for c in range(3)] for r in range(3)]


def determinant(m):
    return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))


def main():
    scan, size, eye, up, low, high, frames, picture = sys.argv[1:9]
    width, height = (int(x) for x in size.split("x"))
    eye, up = numbers(eye), numbers(up)
    low, high, frames = float(low), float(high), int(frames)

    reader = vtkNIFTIImageReader()
    reader.SetFileName(scan)
    reader.Update()
    image = reader.GetOutput()
    axes = world_from_grid(reader)
    # A camera turns but never mirrors: a grid stored mirrored is flipped
    # within its extent first.
    if determinant(axes) < 0.0:
        flip = vtkImageFlip()
        flip.SetInputData(image)
        flip.SetFilteredAxis(0)
        flip.Update()
        image = flip.GetOutput()
        for r in range(3):
            axes[r][0] = -axes[r][0]
    # From the world to the grid's frame: the transpose of a turn.
    to_grid = lambda v: [sum(axes[r][c] * v[r] for r in range(3)) for c in range(3)]
    scalars = image.GetPointData().GetScalars()
    scalars.SetName("value")
    value_min, value_max = scalars.GetRange()
    source = TrivialProducer()
    source.GetClientSideObject().SetOutput(image)

    # The viewer's world: the grid's cells centred on the origin, the longest
    # side two units long.
    spacing = image.GetSpacing()
    extent = [image.GetDimensions()[a] * spacing[a] for a in range(3)]
    origin = image.GetOrigin()
    centre = [origin[a] + (image.GetDimensions()[a] - 1) * spacing[a] / 2.0 for a in range(3)]
    unit = max(extent) / 2.0

    view = CreateView("RenderView")
    view.ViewSize = [width, height]
    view.OrientationAxesVisibility = 0
    view.UseColorPaletteForBackground = 0
    view.Background = [0.0, 0.0, 0.0]

    eye_in_grid, up_in_grid = to_grid(eye), to_grid(up)

    def place(nudge):
        view.CameraPosition = [centre[a] + unit * eye_in_grid[a] for a in range(3)]
        view.CameraFocalPoint = [centre[0] + nudge * unit, centre[1], centre[2]]
        view.CameraViewUp = up_in_grid
        view.CameraViewAngle = 45.0

    shown = Show(source, view)
    shown.Representation = "Volume"
    shown.ColorArrayName = ["POINTS", "value"]
    shown.VolumeRenderingMode = "GPU Based"
    shown.Shade = 0
    colours = GetColorTransferFunction("value")
    # Straight across in RGB, as the pair mixes them, not through white.
    colours.ColorSpace = "RGB"
    at = lambda share: value_min + share * (value_max - value_min)
    colours.RGBPoints = [at(low)] + [c * a for c, a in zip(LOW_GLOW, ALBEDO)] + \
                        [at(high)] + [c * a for c, a in zip(HIGH_GLOW, ALBEDO)]
    # Full density inside the band, its absorption over one voxel.
    opacity = 1.0 - pow(2.718281828459045, -ABSORPTION * min(spacing) / unit)
    below = min(EDGE_WIDTH, low)
    GetOpacityTransferFunction("value").Points = [
        at(low - below), 0.0, 0.5, 0.0, at(low), opacity, 0.5, 0.0,
        at(high), opacity, 0.5, 0.0, at(high + EDGE_WIDTH), 0.0, 0.5, 0.0]
    shown.ScalarOpacityUnitDistance = min(spacing)
    shown.ScalarOpacityFunction = GetOpacityTransferFunction("value")
    shown.LookupTable = colours

    window = view.GetRenderWindow()
    # The first render builds the shaders and uploads the volume; the camera
    # is the one set here, not one fitted to the data.
    _DisableFirstRenderCameraReset()
    place(0.0)
    Render(view)
    window.WaitForCompletion()
    times = []
    for i in range(frames):
        # A hair's turn, so that every render draws afresh.
        place(1e-6 * (i % 2))
        start = time.perf_counter()
        Render(view)
        window.WaitForCompletion()
        times.append((time.perf_counter() - start) * 1e3)
    SaveScreenshot(picture, view, ImageResolution=[width, height])

    capabilities = window.ReportCapabilities().splitlines()
    said = lambda key: next((line.split(":", 1)[1].strip() for line in capabilities if key in line), "?")
    print("versions: %s, VTK %s, OpenGL %s, %s" % (servermanager.vtkSMProxyManager.GetParaViewSourceVersion(),
                                                 vtkVersion.GetVTKVersion(), said("version string"),
                                                 said("renderer string")))
    print("median ms: %.1f" % statistics.median(times))


main()
