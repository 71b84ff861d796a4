#!/usr/bin/env python3
"""The peer of lumaret.batch for bench/batch_throughput.py: a plain Dask script around Pillow
(Debian's python3-pil and python3-distributed), as a user would write it. One task per
picture on a local cluster of N single-threaded worker processes: open, convert to RGB,
equalize (the analogue of Auto adjust), a 3 x 3 box blur (BoxBlur with radius 2, one
iteration), save as --format (JPEG at quality 95, as ours by default; PNG at Pillow's
default level).

    python3 bench/pillow_dask_batch.py [--workers N] [--format jpg|png] --output-dir DIR INPUT...
"""
import argparse
import logging
import os
import sys


def process(source, target, fmt):
    from PIL import Image, ImageFilter, ImageOps
    with Image.open(source) as image:
        picture = ImageOps.equalize(image.convert("RGB")).filter(ImageFilter.BoxBlur(1))
    if fmt == "jpg":
        picture.save(target, "JPEG", quality=95)
    else:
        picture.save(target, "PNG")
    return target


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--workers", type=int, default=os.cpu_count() or 1)
    p.add_argument("--format", choices=["jpg", "png"], default="jpg")
    p.add_argument("--output-dir", required=True)
    p.add_argument("inputs", nargs="+")
    a = p.parse_args()
    from distributed import Client, LocalCluster
    os.makedirs(a.output_dir, exist_ok=True)
    with LocalCluster(n_workers=a.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        futures = [client.submit(process, source,
                                 os.path.join(a.output_dir, os.path.splitext(os.path.basename(source))[0] + "." + a.format),
                                 a.format, pure=False)
                   for source in a.inputs]
        client.gather(futures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
