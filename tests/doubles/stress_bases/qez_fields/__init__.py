"""Double of `qez_fields` whose base classes misbehave on request (stress tests)."""
