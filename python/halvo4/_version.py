"""The package's version (the project's, kept equal by the build)."""
__version__ = "1.0.0"
