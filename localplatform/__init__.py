"""A local platform that really runs what skelvo deploys: accounts, apps under uvicorn,
logs, versions, functions and templates, on one machine and offline.

Start it with `python3 -m localplatform`; build one in code with `create_app(Settings(...))`.
"""

from .app import create_app
from .settings import ManualClock, Settings, SystemClock

__all__ = ["create_app", "Settings", "SystemClock", "ManualClock"]
