"""Base classes whose metaclass records how each class statement fills its namespace."""
