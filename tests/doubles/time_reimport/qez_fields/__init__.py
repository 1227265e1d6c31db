"""Base classes whose metaclass fails the first DateTimeField class statement."""
