"""Tarnwick's demonstration web server package."""
