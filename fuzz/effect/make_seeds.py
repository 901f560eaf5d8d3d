#!/usr/bin/env python3
"""Writes the effect fuzz target's seed corpus (the input layout is described in effect_fuzz.cpp).

    make_seeds.py <corpus-dir>
"""
import os
import struct
import sys

# Parameter indices (effect/param_index.h) and popup values the seeds use.
P_PRESET, P_OUTPUT, P_FORMATION, P_COUNT = 1, 2, 3, 4
P_RADIUS_X, P_ROTATION_X, P_COVERAGE, P_DENSITY, P_SCALE = 10, 13, 19, 20, 21
P_RANDOM_SEED, P_WIND_SPEED, P_WIND_DIRECTION, P_EVOLUTION, P_EVOLUTION_SPEED = 27, 40, 41, 42, 43
P_WORLD_SCALE, P_ALTITUDE, P_TILT, P_ANGLE_OF_VIEW, P_LENS_MODEL = 47, 48, 49, 51, 52
P_SUN_ELEVATION, P_SUN_COLOR, P_SUN_BRIGHTNESS, P_HORIZON_HEIGHT = 60, 61, 62, 77
P_SHADING_STEPS, P_FLAT_COLORS, P_QUALITY, P_COLOR_SPACE, P_MOTION_BLUR = 87, 88, 99, 100, 101
LAST = 103

# Value kinds: special values 0-11, raw value bytes 12; flags.
NAN, INF, NINF, DMAX, NDMAX, ZERO, NZERO, DENORM, BIG, NBIG, I31, NI31, RAW = range(13)
KEYED, BY_TIME, CAMERA = 16, 32, 128


def rec(index, kind, value=0.0):
    """A parameter record: target byte (index - 1), kind, 8 value bytes (a double unless bytes)."""
    bits = value if isinstance(value, bytes) else struct.pack('<d', value)
    return bytes([(index - 1) & 255, kind]) + bits


def cam(element, kind, value=0.0):
    return bytes([element, kind | CAMERA]) + struct.pack('<d', value)


def frame(depth=0, camera=False, posed=False, low=False, layer=0):
    return depth | (4 if camera else 0) | (8 if posed else 0) | (16 if low else 0) | (layer << 5)


def timing(time=1, scale=0, shutter=0):
    return time | (scale << 3) | (shutter << 5)


def seed(f, t, *records):
    return bytes([f, t]) + b''.join(records)


def every(first, last, kind, value=0.0):
    return [rec(i, kind, value) for i in range(first, last + 1)]


seeds = {
    'default_8bit': seed(frame(0), timing()),
    'default_16bit_camera': seed(frame(1, camera=True), timing()),
    'default_float_low_quality': seed(frame(2, low=True), timing()),
    'big_layer_inner_request': seed(frame(0, layer=1), timing()),
    'fog_formation': seed(frame(0), timing(), rec(P_FORMATION, RAW, struct.pack('<i', 2) + bytes(4))),
    'nan_first_half': seed(frame(0), timing(), *every(1, 52, NAN)),
    'nan_second_half': seed(frame(2), timing(), *every(53, LAST, NAN)),
    'inf_first_half': seed(frame(1), timing(), *every(1, 52, INF)),
    'inf_second_half': seed(frame(0, camera=True), timing(), *every(53, LAST, NINF)),
    'dbl_max_everywhere_a': seed(frame(0), timing(), *every(1, 52, DMAX)),
    'dbl_max_everywhere_b': seed(frame(0), timing(), *every(53, LAST, NDMAX)),
    'int_edges': seed(frame(0), timing(), *(every(1, 52, I31) + every(53, 64, NI31))),
    'raw_bits_popups': seed(frame(0), timing(), *[rec(i, RAW, b'\xff' * 8) for i in
                                                 (P_PRESET, P_OUTPUT, P_FORMATION, P_COUNT, P_QUALITY,
                                                  P_COLOR_SPACE, P_SHADING_STEPS, P_MOTION_BLUR)]),
    'motion_blur_nan_wind': seed(frame(0), timing(shutter=6), rec(P_MOTION_BLUR, RAW, b'\x01' + bytes(7)),
                                 rec(P_WIND_SPEED, NAN), rec(P_WIND_DIRECTION, INF)),
    'motion_blur_huge_wind_keyed': seed(frame(2), timing(time=1, shutter=3),
                                        rec(P_MOTION_BLUR, RAW, b'\x01' + bytes(7)),
                                        rec(P_WIND_SPEED, BIG | KEYED), rec(P_EVOLUTION_SPEED, DMAX | KEYED)),
    'motion_blur_values_by_time': seed(frame(0), timing(time=1, shutter=0),
                                       rec(P_MOTION_BLUR, RAW, b'\x01' + bytes(7)),
                                       rec(P_WIND_SPEED, RAW | BY_TIME, 5000.0),
                                       rec(P_RADIUS_X, RAW | BY_TIME, 300.0)),
    'far_times': seed(frame(0), timing(time=6, scale=1), rec(P_WIND_SPEED, RAW | KEYED, 10.0),
                      rec(P_EVOLUTION_SPEED, RAW | KEYED, 90.0)),
    'negative_time_shutter_ratio_zero': seed(frame(0), timing(time=7, scale=3, shutter=2),
                                             rec(P_MOTION_BLUR, RAW, b'\x01' + bytes(7))),
    'camera_pose_nan': seed(frame(0, camera=True, posed=True), timing(), cam(0, NAN), cam(16, ZERO),
                            rec(P_LENS_MODEL, RAW, b'\x01' + bytes(7))),
    'camera_pose_inf_zoom': seed(frame(1, camera=True, posed=True), timing(), cam(16, INF), cam(14, DMAX)),
    'camera_pose_degenerate': seed(frame(0, camera=True, posed=True), timing(),
                                   *[cam(e, ZERO) for e in range(12)]),
    'tiny_scale_huge_radius': seed(frame(0), timing(), rec(P_SCALE, DENORM), rec(P_RADIUS_X, BIG),
                                   rec(P_WORLD_SCALE, DENORM), rec(P_ALTITUDE, NBIG)),
    'angles_raw': seed(frame(0), timing(), rec(P_ROTATION_X, RAW, b'\x00\x00\x00\x80' + bytes(4)),
                       rec(P_TILT, RAW, b'\xff\xff\xff\x7f' + bytes(4)),
                       rec(P_SUN_ELEVATION, RAW, b'\x00\x00\x00\x80' + bytes(4))),
    'colors_and_style': seed(frame(0), timing(), rec(P_SUN_COLOR, RAW, b'\xff\x00\xff\x00' + bytes(4)),
                             rec(P_SHADING_STEPS, RAW, struct.pack('<i', 5) + bytes(4)),
                             rec(P_FLAT_COLORS, RAW, b'\x01' + bytes(7)), rec(P_SUN_BRIGHTNESS, INF),
                             rec(P_HORIZON_HEIGHT, NAN), rec(P_ANGLE_OF_VIEW, ZERO)),
    'every_layer_shape_a': seed(frame(0, layer=4), timing(), rec(P_COVERAGE, BIG)),
    'every_layer_shape_b': seed(frame(1, layer=5), timing(), rec(P_DENSITY, INF)),
    'every_layer_shape_c': seed(frame(2, layer=2), timing(), rec(P_RANDOM_SEED, NI31)),
    'every_layer_shape_d': seed(frame(0, layer=3), timing(), rec(P_EVOLUTION, DMAX)),
    'every_layer_shape_e': seed(frame(3, layer=7), timing(), rec(P_COUNT, RAW, struct.pack('<i', 8) + bytes(4))),
}

if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for name, data in seeds.items():
        with open(os.path.join(sys.argv[1], name), 'wb') as f:
            f.write(data)
