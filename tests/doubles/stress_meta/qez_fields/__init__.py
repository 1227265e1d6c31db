"""Double of `qez_fields` whose metaclass fails on request (stress tests)."""
