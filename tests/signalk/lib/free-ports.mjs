// Prints N free TCP ports on 127.0.0.1 (each bound once by the system, then released).
import net from 'node:net';

const count = Number(process.argv[2] || 1);
const ports = [];
const servers = [];
for (let i = 0; i < count; i++) {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  ports.push(server.address().port);
  servers.push(server);
}
for (const server of servers) server.close();
console.log(ports.join(' '));
