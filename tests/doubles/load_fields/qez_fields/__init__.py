"""Base-class package for the load-sequence tests (see fields.py)."""
