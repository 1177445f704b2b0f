async def a():
    await b()
    async with c() as d:
        pass
    async for e in f():
        continue
    return await x
async def g():
    yield 1
class C:
    async def m(self):
        await self.n()
