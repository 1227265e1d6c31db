"""Base classes whose metaclass is slow, so that other threads meet quorval half-made."""
