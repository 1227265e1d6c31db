"""Base-class package for the class-statement tests (see fields.py)."""
