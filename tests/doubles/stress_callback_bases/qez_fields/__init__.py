"""Double of `qez_fields` whose base classes call back into the classes built on them (stress tests)."""
