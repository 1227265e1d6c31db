"""Stand-in for the `qez_fields` package (not the real package).

A small plain-Python substitute for the base classes that `quorval` builds on,
kept in this repository only so that the demo, the tests and the benchmarks can
run without the real framework. It is never installed with `quorval`.
"""
