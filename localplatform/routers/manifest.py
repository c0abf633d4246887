"""The runner manifest: the SDK modules apps may import and the Python that runs them."""

from fastapi import APIRouter, Depends

from ..catalogue import runner_manifest
from ..deps import current_account, get_platform

router = APIRouter(tags=["manifest"], dependencies=[Depends(current_account)])


@router.get("/api/runner-manifest")
def manifest(platform=Depends(get_platform)):
    return runner_manifest(platform.python_version)
