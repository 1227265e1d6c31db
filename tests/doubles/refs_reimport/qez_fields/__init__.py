"""Base classes whose metaclass fails the last class statement of quorval on demand."""
