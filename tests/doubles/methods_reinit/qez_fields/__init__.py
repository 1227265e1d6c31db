"""Base classes whose metaclass can make one class statement fail on demand."""
