"""Double of `qez_fields` whose `fields` module changes sys.modules (stress tests)."""
