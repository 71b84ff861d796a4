#!/usr/bin/python3
"""A seeded photo-like picture: a lit landscape under a sky, with sensor grain.

Pure noise compresses unlike a photograph, and smooth gradients compress far better than
one; this mixes what a camera sees. A fractal height field (power spectrum 1/f^3.2, the
slope of natural terrain) is shaded by a low sun and coloured by height and slope; above a
horizon a sky darkens upwards with soft clouds (the same kind of field, smoother); a few
sharp-edged objects cast the hard edges a scene has; the whole is softened a little as a lens
does and gets luminance-correlated grain of about 1.5 levels, as a camera's sensor at base ISO.
Writes binary P6 PPM.
    photo.py OUT.ppm [WIDTH HEIGHT]
"""
import os
import sys

import numpy as np


def fractal(rng, h, w, beta):
    """Gaussian noise with a 1/f^beta power spectrum, scaled to 0..1."""
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.rfftfreq(w)[None, :]
    f = np.sqrt(fx * fx + fy * fy)
    f[0, 0] = 1.0
    spectrum = (rng.standard_normal((h, w // 2 + 1)) + 1j * rng.standard_normal((h, w // 2 + 1))) / f ** (beta / 2)
    spectrum[0, 0] = 0
    field = np.fft.irfft2(spectrum, s=(h, w)).astype(np.float32)
    field -= field.min()
    field /= field.max()
    return field


def blur3(img):
    """A [1 2 1]/4 blur in both directions (the lens and the demosaicing)."""
    out = img.copy()
    out[1:-1] = (img[:-2] + 2 * img[1:-1] + img[2:]) / 4
    tmp = out.copy()
    out[:, 1:-1] = (tmp[:, :-2] + 2 * tmp[:, 1:-1] + tmp[:, 2:]) / 4
    return out


def photo(width, height, seed=18):
    rng = np.random.default_rng(seed)
    h, w = height, width
    terrain = fractal(rng, h, w, 3.2)
    clouds = fractal(rng, h, w, 3.6)
    detail = fractal(rng, h, w, 2.0)  # grass, leaves, rock texture

    y = np.arange(h, dtype=np.float32)[:, None] / h
    x = np.arange(w, dtype=np.float32)[None, :] / w
    # Horizon: a ridge line from a 1-D fractal, about 40 % down.
    ridge = fractal(rng, 1, w, 2.4)[0]
    horizon = 0.32 + 0.16 * ridge[None, :]
    ground = y > horizon

    # Ground: height gives colour, slope gives shading from a sun at the upper left.
    gy, gx = np.gradient(terrain * (0.04 * w))
    shade = np.clip(0.65 + 0.9 * (-gx * 0.6 - gy * 0.8) / np.sqrt(1 + gx * gx + gy * gy), 0.15, 1.25)
    depth = np.clip((y - horizon) / (1 - horizon + 1e-6), 0, 1)  # 0 far, 1 near
    tex = 0.75 + 0.5 * detail
    grass = np.stack([0.20 + 0.10 * terrain, 0.42 + 0.15 * terrain, 0.12 + 0.05 * terrain], -1)
    rock = np.stack([0.45 + 0.1 * detail, 0.42 + 0.1 * detail, 0.38 + 0.1 * detail], -1)
    rockiness = np.clip((np.sqrt(gx * gx + gy * gy) - 1.2) * 1.5, 0, 1)[..., None]
    ground_rgb = (grass * (1 - rockiness) + rock * rockiness) * (shade * tex)[..., None]
    haze = np.stack([0.62, 0.70, 0.82]).astype(np.float32)
    far = (1 - depth) ** 3
    ground_rgb = ground_rgb * (1 - 0.6 * far[..., None]) + haze * 0.6 * far[..., None]

    # Sky: blue darkening upwards, clouds brighter where the field is high.
    sky = np.stack([0.35 + 0.35 * y / 0.5, 0.55 + 0.25 * y / 0.5, 0.85 + 0.1 * y / 0.5], -1) * np.ones((1, w, 1))
    cloud = np.clip((clouds - 0.55) * 3.0, 0, 1)[..., None]
    sky = sky * (1 - cloud) + np.float32(0.95) * cloud * (0.85 + 0.15 * clouds[..., None])

    rgb = np.where(ground[..., None], ground_rgb, sky).astype(np.float32)

    # A few objects with hard edges: a house wall, a roof, a pole, a round sign.
    def box(x0, y0, x1, y1, colour):
        r = rgb[int(y0 * h):int(y1 * h), int(x0 * w):int(x1 * w)]
        r[:] = np.array(colour, np.float32) * (0.9 + 0.2 * detail[int(y0 * h):int(y1 * h), int(x0 * w):int(x1 * w),
                                                                 None])
    box(0.60, 0.55, 0.78, 0.80, (0.80, 0.76, 0.68))
    box(0.58, 0.50, 0.80, 0.555, (0.50, 0.18, 0.12))
    box(0.64, 0.62, 0.68, 0.72, (0.15, 0.20, 0.28))
    box(0.71, 0.62, 0.75, 0.72, (0.15, 0.20, 0.28))
    box(0.30, 0.40, 0.305, 0.85, (0.25, 0.22, 0.20))
    yy, xx = np.ogrid[0:h, 0:w]
    disc = (xx - 0.3025 * w) ** 2 + (yy - 0.40 * h) ** 2 < (0.03 * h) ** 2
    rgb[disc] = (0.85, 0.65, 0.10)

    rgb = blur3(rgb)
    grain = rng.standard_normal((h, w)).astype(np.float32) * (1.2 / 255)
    chroma = rng.standard_normal((h, w, 3)).astype(np.float32) * (0.7 / 255)
    rgb = rgb + grain[..., None] + chroma
    return np.clip(rgb * 255 + 0.5, 0, 255).astype(np.uint8)


def main():
    out = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (5184, 3456)
    rgb = photo(width, height)
    with open(out + ".tmp", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb.tobytes())
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
