"""Build the extension module `quorval` (one shared object, no Python packages).

    python3.9 -m pip install --no-build-isolation .

The base classes come from the separate package `qez_fields`; the stand-in in
`standin/` is for the demo and the tests only and is never installed.
"""
import glob
import os

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = sorted(glob.glob("quorval/*.cpp"))
EXPORTS = "quorval/exports.map"

quorval = Extension(
    "quorval",
    sources=SOURCES,
    depends=sorted(glob.glob("quorval/*.h")) + [EXPORTS],
    language="c++",
    extra_compile_args=[
        "-std=c++17",
        "-Wall",
        "-Wextra",
        "-Wshadow",
        "-Werror",
        "-fno-strict-aliasing",
        "-fvisibility=hidden",
        "-fvisibility-inlines-hidden",
        "-fno-exceptions",
        "-fno-rtti",
        "-fno-threadsafe-statics",
    ],
    # The module exports its init function and nothing else.
    extra_link_args=["-Wl,--version-script=" + os.path.join(HERE, EXPORTS), "-Wl,--as-needed"],
)

setup(
    name="quorval",
    version="0.1.0",
    description="Field classes on qez_fields base classes, as a CPython 3.9 extension",
    python_requires=">=3.9,<3.10",
    ext_modules=[quorval],
    packages=[],
    py_modules=[],
    zip_safe=False,
    # Keep setuptools' own build folders out of CMake's build/.
    options={"build": {"build_base": "build-setuptools"}},
)
